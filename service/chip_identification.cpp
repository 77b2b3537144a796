// Chip identification: the identification register, the table of PCI IDs and revision codes.
#include <array>

#include "config_access.h"
#include "device_scan.h"
#include "pci_header.h"
#include "register_access.h"

namespace kvo::service {
namespace {

constexpr std::uint16_t CFG_ID_REGISTER = 0xE0;  // vendor 15..0, chip type 31..16
constexpr std::uint16_t CFG_ID_REVISION = 0xE4;  // chip revision in bits 7..0
constexpr std::uint16_t CFG_BRIDGE_MODE = 0xA0;  // bits 3..0 tell 0x3814 from 0x3802
constexpr std::uint32_t BRIDGE_MODE_MASK = 0x0F;
constexpr std::uint32_t BRIDGE_MODE_3814 = 3;
constexpr std::uint32_t LOCAL_REVISION_REGISTER = 0x74;  // local-bus revision code

// How a row of the PCI ID table turns into a chip type.
enum class IdRule {
  fixed,           // the row's chip type
  by_bridge_mode,  // header type 0: 0x3916; else dword 0xA0 decides 0x3814 / 0x3802
  by_revision,     // Revision ID 0x20: 0x3523; any other: 0x3813
};

struct PciIdRow {
  std::uint16_t vendor_id;
  std::uint16_t device_id;
  ChipType chip_type;
  IdRule rule;
};

constexpr PciIdRow fixed_row(std::uint16_t vendor, std::uint16_t device, ChipType type) {
  return {vendor, device, type, IdRule::fixed};
}
constexpr PciIdRow own_id_row(std::uint16_t device) {
  return {KVO_VENDOR_ID, device, device, IdRule::fixed};
}

constexpr auto PCI_ID_TABLE = std::to_array<PciIdRow>({
    fixed_row(KVO_VENDOR_ID, 0x4712, 0x4712),
    fixed_row(KVO_VENDOR_ID, 0x1C58, 0x4712),
    fixed_row(KVO_VENDOR_ID, 0x1D47, 0x4712),
    fixed_row(KVO_VENDOR_ID, 0x4721, 0x4721),
    fixed_row(KVO_VENDOR_ID, 0x2B36, 0x4721),
    fixed_row(KVO_VENDOR_ID, 0x4726, 0x4726),
    fixed_row(KVO_VENDOR_ID, 0x0B31, 0x4726),
    fixed_row(KVO_VENDOR_ID, 0x2E19, 0x4726),
    fixed_row(KVO_VENDOR_ID, 0x7A13, 0x4726),
    fixed_row(KVO_VENDOR_ID, 0x4728, 0x4728),
    fixed_row(KVO_VENDOR_ID, 0x2F64, 0x4728),
    fixed_row(KVO_VENDOR_ID, 0x2F75, 0x4728),
    fixed_row(KVO_VENDOR_ID, 0x4743, 0x4743),
    fixed_row(KVO_VENDOR_ID, 0x0723, 0x4743),
    fixed_row(KVO_VENDOR_ID, 0x0318, 0x4743),
    fixed_row(KVO_VENDOR_ID, 0x4328, 0x4328),
    fixed_row(KVO_VENDOR_ID, 0x6E25, 0x4328),
    fixed_row(KVO_VENDOR_ID, 0x6E38, 0x4328),
    fixed_row(KVO_VENDOR_ID, 0x5160, 0x5160),
    fixed_row(KVO_VENDOR_ID, 0x5D27, 0x5160),
    fixed_row(KVO_VENDOR_ID, 0x3741, 0x3741),
    fixed_row(KVO_VENDOR_ID, 0x3762, 0x3762),
    fixed_row(KVO_VENDOR_ID, 0x3763, 0x3762),
    fixed_row(KVO_VENDOR_ID, 0x3764, 0x3762),
    own_id_row(0x2350),
    own_id_row(0x2351),
    own_id_row(0x2353),
    own_id_row(0x2614),
    own_id_row(0x2620),
    own_id_row(0x2621),
    own_id_row(0x2622),
    own_id_row(0x2631),
    own_id_row(0x2632),
    own_id_row(0x2645),
    own_id_row(0x2646),
    own_id_row(0x2658),
    own_id_row(0x2659),
    fixed_row(BRIDGE_VENDOR_ID, 0x0057, 0x3916),
    {BRIDGE_VENDOR_ID, 0x0058, 0, IdRule::by_bridge_mode},
    {BRIDGE_VENDOR_ID, 0x0059, 0, IdRule::by_revision},
    {BRIDGE_VENDOR_ID, 0x00D9, 0, IdRule::by_revision},
    fixed_row(BRIDGE_VENDOR_ID, 0x005B, 0x3816),
    fixed_row(BRIDGE_VENDOR_ID, 0x005D, 0x3762),
    fixed_row(BRIDGE_VENDOR_ID, 0x005E, 0x3762),
    fixed_row(BRIDGE_VENDOR_ID, 0x0064, 0x3741),
    fixed_row(BRIDGE_VENDOR_ID, 0x0065, 0x3819),
});

std::uint32_t read_config(const DeviceEntry& entry, std::uint16_t offset) {
  return hw::cfg_read(entry.locator.bus, entry.locator.slot, entry.locator.function, offset);
}

std::uint8_t read_revision_id(const DeviceEntry& entry) {
  return low_byte(read_config(entry, CFG_CLASS_REVISION));
}

ChipType chip_type_of_row(const PciIdRow& row, const DeviceEntry& entry) {
  switch (row.rule) {
    case IdRule::fixed:
      return row.chip_type;
    case IdRule::by_bridge_mode:
      if (entry.header_type == 0) return 0x3916;
      return (read_config(entry, CFG_BRIDGE_MODE) & BRIDGE_MODE_MASK) == BRIDGE_MODE_3814 ? 0x3814
                                                                                          : 0x3802;
    case IdRule::by_revision:
      return entry.chip_revision == 0x20 ? 0x3523 : 0x3813;
  }
  return 0;
}

// The chip type the PCI IDs give; reads dword 0xA0 for the one row that needs it.
ChipType chip_type_from_pci_ids(const DeviceEntry& entry) {
  for (const PciIdRow& row : PCI_ID_TABLE) {
    if (row.vendor_id == entry.locator.vendor_id && row.device_id == entry.locator.device_id) {
      return chip_type_of_row(row, entry);
    }
  }
  return 0;
}

// Revision code of chip 0x4726 from its local revision register.
std::uint8_t revision_of_4726(DeviceEntry& entry) {
  const std::uint32_t code = hw::local_register_read(entry, LOCAL_REVISION_REGISTER);
  if (code == 0x0A) return (read_revision_id(entry) & 0x0F) == 0x0B ? 0xAB : 0xAA;
  if (code == 0x0C) return 0xAC;
  return low_byte(code);
}

// The revision table: the code for chip type `type` from the raw Revision ID r.
std::uint8_t coded_revision(DeviceEntry& entry, ChipType type, std::uint8_t r) {
  switch (type) {
    case 0x3802:
      return r == 0x12 ? 0xAA : 0xDA;
    case 0x3813:
    case 0x3816:
    case 0x3916:
      return r == 4 ? 0xBB : r;
    case 0x3814:
      switch (r) {
        case 0x13:
          return 0xBA;
        case 0x14:
          return 0xCA;
        case 0x15:
          return 0xCC;
        case 0x16:
          return 0xDA;
        default:
          return r;
      }
    case 0x3819:
      return r == 1 ? 0xDA : r;
    case 0x3523:
      return r == 0x20 ? 0xAA : r;
    case 0x3741:
    case 0x3762:
      return r == 2 ? 0xBB : r;
    case 0x2350:
      switch (r) {
        case 0x10:
          return 0xAA;
        case 0x20:
          return 0xBA;
        case 0x21:
          return 0xBB;
        default:
          return r;
      }
    case 0x2351:
    case 0x5160:
    case 0x4712:
      return 0xAA;
    case 0x4721:
      return r == 2 ? 2 : 1;
    case 0x4726:
      return revision_of_4726(entry);
    case 0x4728:
    case 0x4743:
    case 0x4328:
      return low_byte(hw::local_register_read(entry, LOCAL_REVISION_REGISTER));
    default:
      return r;
  }
}

}  // namespace

void identify_chip(DeviceEntry& entry) {
  entry.chip_type = 0;
  const std::uint32_t id_register = read_config(entry, CFG_ID_REGISTER);
  if (low_half(id_register) == KVO_VENDOR_ID) {
    entry.chip_type = high_half(id_register);
    entry.chip_revision = low_byte(read_config(entry, CFG_ID_REVISION));
    return;
  }
  entry.chip_revision = read_revision_id(entry);
  entry.chip_type = chip_type_from_pci_ids(entry);
  normalize_chip_revision(entry);
}

void normalize_chip_revision(DeviceEntry& entry) {
  const std::uint8_t r = read_revision_id(entry);
  entry.chip_revision = r;
  entry.chip_revision = coded_revision(entry, entry.chip_type, r);
}

}  // namespace kvo::service
