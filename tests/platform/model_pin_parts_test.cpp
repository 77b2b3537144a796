// SPDX-License-Identifier: MIT
// The bench's part lists: every link a pin-driven model hosts has its part, and a device gets the
// link its chip names only where that link belongs to the device's model.
#include <gtest/gtest.h>

#include "chip_catalogue.h"
#include "sim/machine_description.h"
#include "sim/models/eeprom_store.h"
#include "sim/models/pin_part.h"

namespace kvo::test {
namespace {

using sim::DeviceDescription;
using sim::ModelKind;

// Checks the lookups that tie a bench device to its EEPROM link, its part model and its chip. The
// first test walks the link catalogue and the part list against each other, so neither can gain an
// entry the other lookup does not find. The other two run tables of made-up devices, built by one
// helper, through the link and chip lookups, where an identification register, the PCI IDs and the
// device's model each have a say.
TEST(ModelPinParts, EveryLinkOnTheLocalBusPinsHasItsPart) {
  const std::string_view local_bus = sim::model_link(ModelKind::local_bus).bench_model;
  for (const EepromLink& link : EEPROM_LINKS) {
    if (link.bench_model != local_bus) continue;
    SCOPED_TRACE(static_cast<int>(link.protocol));
    const sim::PinPartModel* part = sim::pin_part_model(link.protocol);
    ASSERT_NE(part, nullptr) << "a link on the local-bus pins without a part model";
    EXPECT_NE(part->build, nullptr);
    EXPECT_TRUE(part->value_bytes == 1 || part->value_bytes == 2);
  }
  // Each part model is listed once, for a catalogued protocol.
  for (const sim::PinPartModel* part : sim::pin_part_models()) {
    // Looking the protocol up must return this very entry; of two entries sharing a protocol, one
    // would come back for both and the other would fail here.
    EXPECT_EQ(sim::pin_part_model(part->protocol), part);
    EXPECT_EQ(link_of(part->protocol).protocol, part->protocol);
  }
}

// Without the last argument the device has no identification register, and only its PCI IDs can
// name a chip.
DeviceDescription device(ModelKind model, std::uint16_t vendor, std::uint16_t id,
                         std::optional<std::uint32_t> id_register = std::nullopt) {
  DeviceDescription desc;
  desc.model = model;
  desc.vendor = vendor;
  desc.device = id;
  desc.id_register = id_register;
  return desc;
}

TEST(ModelPinParts, ADeviceTakesItsChipsLinkOnlyOnThatLinksModel) {
  // Where the chip's link belongs to another model, or no chip is named, the expected protocol is
  // the model's own: 0x2350 has an SPI link, yet on the local-bus model it gets microwire. With no
  // model there is no link, even for a known chip.
  struct Case {
    const char* what;
    DeviceDescription desc;
    EepromProtocol protocol;
  } cases[] = {
      {"a local-bus chip", device(ModelKind::local_bus, KVO_VENDOR_ID, 0x4726),
       EepromProtocol::microwire},
      {"one of its other IDs", device(ModelKind::local_bus, KVO_VENDOR_ID, 0x2E19),
       EepromProtocol::microwire},
      {"an SPI bridge on its own model", device(ModelKind::pcie_bridge, KVO_VENDOR_ID, 0x2350),
       EepromProtocol::spi},
      {"an SPI bridge's ID on the local-bus model",
       device(ModelKind::local_bus, KVO_VENDOR_ID, 0x2350), EepromProtocol::microwire},
      {"the identification register names the chip",
       device(ModelKind::switch_group, 0x1234, 0x5678, 0x26202C6Fu), EepromProtocol::controller},
      {"an identification register of another vendor",
       device(ModelKind::local_bus, 0x1234, 0x5678, 0x47261234u), EepromProtocol::microwire},
      {"a chip without an EEPROM link on the p2p-bridge model",
       device(ModelKind::p2p_bridge, BRIDGE_VENDOR_ID, 0x0058), EepromProtocol::config_register},
      {"no model", device(ModelKind::none, KVO_VENDOR_ID, 0x4726), EepromProtocol::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sim::device_link(c.desc).protocol, c.protocol);
  }
}

// The chip a bench device is, by another route than the service's scan: the identification
// register first, then the PCI IDs.
TEST(ModelPinParts, ADeviceIsTheChipItsIdentificationRegisterOrItsIdsName) {
  // The register holds the chip type in its high half and the vendor in its low half: 0x47432C6F
  // names 0x4743 and wins over device ID 0x4726. With low half 0x1234, or the uncatalogued type
  // 0x9999, the PCI IDs decide instead. The last case shows that a matching device ID under a
  // different vendor names no chip.
  struct Case {
    const char* what;
    DeviceDescription desc;
    ChipType chip;  // 0: none
  } cases[] = {
      {"the device ID", device(ModelKind::local_bus, KVO_VENDOR_ID, 0x4726), 0x4726},
      {"another ID of the chip", device(ModelKind::local_bus, KVO_VENDOR_ID, 0x0B31), 0x4726},
      {"the register over the IDs",
       device(ModelKind::local_bus, KVO_VENDOR_ID, 0x4726, 0x47432C6Fu), 0x4743},
      {"the register alone", device(ModelKind::switch_group, 0x1234, 0x5678, 0x26202C6Fu), 0x2620},
      {"a register of another vendor",
       device(ModelKind::local_bus, KVO_VENDOR_ID, 0x4726, 0x47431234u), 0x4726},
      {"a register naming no catalogued type",
       device(ModelKind::local_bus, KVO_VENDOR_ID, 0x4726, 0x99992C6Fu), 0x4726},
      {"a bridge ID, whatever its conditions",
       device(ModelKind::p2p_bridge, BRIDGE_VENDOR_ID, 0x005B), 0x3816},
      {"IDs no chip has", device(ModelKind::local_bus, 0x8086, 0x4726), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChipInfo* chip = sim::device_chip(c.desc);
    // A null result is turned into 0, so the case without a chip compares like the others and is
    // never dereferenced.
    EXPECT_EQ(chip == nullptr ? 0 : chip->type, c.chip);
  }
}

}  // namespace
}  // namespace kvo::test
