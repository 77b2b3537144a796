// SPDX-License-Identifier: MIT
// The property handlers: chip type get and set, PCI Express and BAR properties, block check.
#include "property_handlers.h"

#include <cstring>
#include <vector>

#include "config_access.h"
#include "dispatcher.h"
#include "sim_service_test.h"

namespace kvo::test {
namespace {

using service::bar_properties_get_handler;
using service::chip_type_get_handler;
using service::chip_type_set_handler;
using service::pcie_properties_get_handler;

using PropertyHandlers = SimServiceTest;

// The outputs start as nonzero patterns, so the zeros must come from the handler even though it
// reports failure. For the listed function, revision ID 0x20 comes back in its coded form, 0xBA.
TEST_F(PropertyHandlers, ChipTypeGetAnswersZerosForALocationWithoutEntry) {
  scan(device_toml("00:01.0", KVO_VENDOR_ID, 0x2350, "revision = 0x20"));
  std::uint32_t type = 0xDEAD;
  std::uint8_t revision = 0xEE;
  EXPECT_EQ(chip_type_get_handler(list, at(0, 2, 0), type, revision), STATUS_NO_DEVICE);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(revision, 0);
  EXPECT_EQ(chip_type_get_handler(list, at(0, 1, 0), type, revision), STATUS_SUCCESS);
  EXPECT_EQ(type, 0x2350u);
  EXPECT_EQ(revision, 0xBA);
}

// A settable type is stored together with the given revision, without coding it. A refused type
// must leave both fields of the entry as they were, so a caller can retry without repairing the
// entry.
TEST_F(PropertyHandlers, ChipTypeSetAcceptsTheSettableCodesAndZeroOnly) {
  scan(device_toml("00:01.0", 0x1234, 0x0001, "revision = 0x33"));
  DeviceEntry* e = entry_at(0, 1, 0);
  ASSERT_NE(e, nullptr);
  const std::vector<ChipType> accepted = {
      0x3802, 0x3813, 0x3814, 0x3816, 0x3819, 0x3916, 0x3523, 0x3741, 0x3762, 0x2350,
      0x2351, 0x2353, 0x2614, 0x2620, 0x2621, 0x2622, 0x2631, 0x2632, 0x2645, 0x2646,
      0x2658, 0x2659, 0x4712, 0x4721, 0x4726, 0x4728, 0x4743, 0x4328, 0x5160};
  for (ChipType t : accepted) {
    EXPECT_EQ(chip_type_set_handler(list, at(0, 1, 0), t, 0x05), STATUS_SUCCESS) << std::hex << t;
    EXPECT_EQ(e->chip_type, t);
    EXPECT_EQ(e->chip_revision, 0x05);
  }
  EXPECT_EQ(chip_type_set_handler(list, at(0, 1, 0), 0, 0x05), STATUS_SUCCESS);  // identify again

  // The call with type 0 identified the function again, so the entry is put into a known state
  // before the refusals are checked.
  e->chip_type = 0x4726;
  e->chip_revision = 0x42;
  // 0x3763 is a device ID that maps to type 0x3762 but is no type code itself. 0x12614 has the
  // valid code 0x2614 in its low 16 bits, so the comparison must cover the full 32 bits.
  for (ChipType t : {0x3763u, 0x2600u, 0x26FFu, 0x4722u, 0x12614u, 0xFFFFFFFFu}) {
    EXPECT_EQ(chip_type_set_handler(list, at(0, 1, 0), t, 0x05), STATUS_BAD_VALUE) << std::hex << t;
    EXPECT_EQ(e->chip_type, 0x4726u);
    EXPECT_EQ(e->chip_revision, 0x42);
  }
  EXPECT_EQ(chip_type_set_handler(list, at(0, 2, 0), 0x2350, 0x05), STATUS_NO_DEVICE);
}

// Revision 0xFF is a request to read the hardware and is not stored. Revision ID 0x20 is coded as
// 0xBA for type 0x2350 but passes through unchanged for 0x2614. Another value, such as 0x05, is
// stored as given.
TEST_F(PropertyHandlers, ChipTypeSetCodesRevisionFFFromTheHardware) {
  scan(device_toml("00:01.0", 0x1234, 0x0001, "revision = 0x20"));
  DeviceEntry* e = entry_at(0, 1, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(chip_type_set_handler(list, at(0, 1, 0), 0x2350, 0xFF), STATUS_SUCCESS);
  EXPECT_EQ(e->chip_revision, 0xBA);
  ASSERT_EQ(chip_type_set_handler(list, at(0, 1, 0), 0x2614, 0xFF), STATUS_SUCCESS);
  EXPECT_EQ(e->chip_revision, 0x20);
  ASSERT_EQ(chip_type_set_handler(list, at(0, 1, 0), 0x2614, 0x05), STATUS_SUCCESS);
  EXPECT_EQ(e->chip_revision, 0x05);
}

TEST_F(PropertyHandlers, ChipTypeSetZeroIdentifiesTheFunctionAgainFromTheHardware) {
  // Header type 1 with 3 in dword 0xA0 selects 0x3814, and revision ID 0x13 is coded as 0xBA for
  // that type.
  scan(device_toml("00:01.0", BRIDGE_VENDOR_ID, 0x0058,
                   "header_type = 1\nrevision = 0x13\nconfig = { \"0xA0\" = 0x3 }"));
  DeviceEntry* e = entry_at(0, 1, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->chip_type, 0x3814u);
  EXPECT_EQ(e->chip_revision, 0xBA);

  // A wrong type and revision are forced first, so the next call has something to undo. With type
  // 0 the revision argument has no effect: 0x05 is passed and 0xBA comes back.
  ASSERT_EQ(chip_type_set_handler(list, at(0, 1, 0), 0x3762, 0x05), STATUS_SUCCESS);
  ASSERT_EQ(chip_type_set_handler(list, at(0, 1, 0), 0, 0x05), STATUS_SUCCESS);
  EXPECT_EQ(e->chip_type, 0x3814u);
  EXPECT_EQ(e->chip_revision, 0xBA);

  // Dword 0xA0 is read again, so a changed mode gives the other chip.
  (void)hw::pci_cfg_write(0, 1, 0, 0xA0, 0x0);
  ASSERT_EQ(chip_type_set_handler(list, at(0, 1, 0), 0, 0x05), STATUS_SUCCESS);
  // The revision ID is still 0x13, but it is coded for the new type, which gives 0xDA in place of
  // 0xBA.
  EXPECT_EQ(e->chip_type, 0x3802u);
  EXPECT_EQ(e->chip_revision, 0xDA);
}

TEST_F(PropertyHandlers, PcieProperties) {
  // Slot 1: a downstream port; slot 2: an endpoint with its capability elsewhere; slot 3:
  // no PCI Express capability.
  scan(device_toml("00:01.0", KVO_VENDOR_ID, 0x2614,
                   "header_type = 1\npcie = { port_type = 6, port_number = 3, link_width = 8, "
                   "max_payload = 256, offset = 0x68 }") +
       device_toml("00:02.0", 0x1234, 1,
                   "pcie = { port_type = 0, port_number = 7, link_width = 1, max_payload = 4096, "
                   "offset = 0x40 }") +
       device_toml("00:03.0", 0x1234, 2));

  PcieProperties p{};
  // Fills the record with a pattern to reveal which bytes the handler writes.
  std::memset(&p, 0x5A, sizeof p);
  ASSERT_EQ(pcie_properties_get_handler(list, at(0, 1, 0), p), STATUS_SUCCESS);
  EXPECT_EQ(p.port_type, 6);
  EXPECT_EQ(p.port_number, 3);
  EXPECT_EQ(p.link_width, 8);
  EXPECT_EQ(p.max_payload_size, 256u);
  EXPECT_EQ(p.reserved_3, 0x5A);  // bytes 3 to 7 are not written
  EXPECT_EQ(p.reserved_4, 0x5A5A5A5Au);
  // The handler also stores the port number in the list entry, beside returning it in the record.
  EXPECT_EQ(entry_at(0, 1, 0)->port_number, 3);

  ASSERT_EQ(pcie_properties_get_handler(list, at(0, 2, 0), p), STATUS_SUCCESS);
  EXPECT_EQ(p.port_type, 0);
  EXPECT_EQ(p.port_number, 7);
  EXPECT_EQ(p.link_width, 1);
  EXPECT_EQ(p.max_payload_size, 4096u);

  // A function without the capability is still a success. Here the whole record is written,
  // reserved bytes included, and the entry's port number stays marked as not read.
  std::memset(&p, 0x5A, sizeof p);
  ASSERT_EQ(pcie_properties_get_handler(list, at(0, 3, 0), p), STATUS_SUCCESS);
  PcieProperties none{};
  none.port_type = PORT_TYPE_NONE;
  EXPECT_EQ(std::memcmp(&p, &none, sizeof p), 0);
  EXPECT_EQ(entry_at(0, 3, 0)->port_number, PORT_NUMBER_NOT_READ);

  std::memset(&p, 0x5A, sizeof p);
  // Without a list entry the record must come back byte for byte, unlike the chip type handler,
  // which clears its outputs.
  const PcieProperties untouched = p;
  EXPECT_EQ(pcie_properties_get_handler(list, at(0, 7, 0), p), STATUS_NO_DEVICE);
  EXPECT_EQ(std::memcmp(&p, &untouched, sizeof p), 0);
}

// The size is 128 shifted left by the code for codes 0 to 5, so code 5 gives 4096. Codes 6 and 7
// are reserved and give 0.
TEST(PcieMaxPayload, DecodesBits7To5OfDeviceControlAndRefusesTheReservedCodes) {
  const std::uint32_t bytes_by_code[8] = {128, 256, 512, 1024, 2048, 4096, 0, 0};
  for (std::uint32_t code = 0; code < 8; ++code) {
    // The other bits of the register do not leak into the field.
    EXPECT_EQ(service::pcie_max_payload_bytes(0xFFFFFF1F | code << 5), bytes_by_code[code]) << code;
    // The same code with the other bits clear, so the result must depend on the three-bit field
    // alone.
    EXPECT_EQ(service::pcie_max_payload_bytes(code << 5), bytes_by_code[code]) << code;
  }
}

TEST_F(PropertyHandlers, BarPropertiesProbeTheSizeAndRestoreTheRegister) {
  // One BAR of each kind: 32-bit prefetchable memory, I/O and 64-bit memory. Their sizes differ,
  // so a mixed-up index would show.
  scan(device_toml("00:01.0", 0x1234, 1,
                   "bars = [ { size = 0x100000, address = 0xE0000000, prefetchable = true },"
                   " { size = 0x100, address = 0xE000, type = \"io\" },"
                   " { size = 0x4000, address = 0xF0000000, type = \"mem64\" } ]"));
  struct Case {
    std::uint8_t index;
    // The raw register, with the flag bits that the base address drops: bit 3 marks prefetchable
    // memory (0xE0000008), bit 0 marks I/O (0xE001), and 2 in bits 2 to 1 marks a 64-bit BAR
    // (0xF0000004).
    std::uint32_t bar_value;
    std::uint64_t base;
    std::uint64_t size;
    std::uint8_t io, prefetchable, is_64bit;
  };
  for (const Case& c : {Case{0, 0xE0000008, 0xE0000000, 0x100000, 0, 1, 0},
                        Case{1, 0x0000E001, 0xE000, 0x100, 1, 0, 0},
                        Case{2, 0xF0000004, 0xF0000000, 0x4000, 0, 0, 1}}) {
    BarProperties b{};
    ASSERT_EQ(bar_properties_get_handler(list, at(0, 1, 0), c.index, b), STATUS_SUCCESS);
    EXPECT_EQ(b.bar_value, c.bar_value) << int(c.index);
    EXPECT_EQ(std::uint64_t{b.base_address}, c.base) << int(c.index);
    EXPECT_EQ(std::uint64_t{b.size}, c.size) << int(c.index);
    EXPECT_EQ(b.is_io, c.io) << int(c.index);
    EXPECT_EQ(b.is_prefetchable, c.prefetchable) << int(c.index);
    EXPECT_EQ(b.is_64bit, c.is_64bit) << int(c.index);
    // Finding the size disturbs the register, so it must hold its old value afterwards or the
    // device would lose its address. Index 2 is read at 0x18.
    EXPECT_EQ(hw::cfg_read(0, 1, 0, static_cast<std::uint16_t>(0x10 + 4 * c.index)), c.bar_value);
  }
}

// The first BAR holds an address when it is first asked for, the second reads 0. Each is then
// changed behind the handler's back to see whether the next answer follows the hardware.
TEST_F(PropertyHandlers, BarPropertiesAreCachedOnceTheBarHoldsAValue) {
  scan(device_toml("00:01.0", 0x1234, 1,
                   "bars = [ { size = 0x1000, address = 0xE0000000 },"
                   " { size = 0x1000, address = 0 } ]"));
  BarProperties b{};
  ASSERT_EQ(bar_properties_get_handler(list, at(0, 1, 0), 0, b), STATUS_SUCCESS);
  (void)hw::pci_cfg_write(0, 1, 0, 0x10, 0xD0000000);
  // The register now holds 0xD0000000, yet the answer keeps the old value, so a caller that moves
  // a BAR does not see the move through this handler.
  ASSERT_EQ(bar_properties_get_handler(list, at(0, 1, 0), 0, b), STATUS_SUCCESS);
  EXPECT_EQ(b.bar_value, 0xE0000000u);
  EXPECT_EQ(std::uint64_t{b.size}, 0x1000u);

  // A BAR that reads 0 (unassigned) is probed again on the next request.
  ASSERT_EQ(bar_properties_get_handler(list, at(0, 1, 0), 1, b), STATUS_SUCCESS);
  EXPECT_EQ(b.bar_value, 0u);
  (void)hw::pci_cfg_write(0, 1, 0, 0x14, 0xC0000000);
  // The earlier answer of 0 was not kept, so an address assigned later is picked up.
  ASSERT_EQ(bar_properties_get_handler(list, at(0, 1, 0), 1, b), STATUS_SUCCESS);
  EXPECT_EQ(b.bar_value, 0xC0000000u);
}

// Header type 0 has six BARs, type 1 has two and type 2 has none here. An index within the limit
// succeeds even though these functions declare no BARs. Slot 4 is empty, so the missing entry is
// reported.
TEST_F(PropertyHandlers, BarIndexIsLimitedByTheHeaderType) {
  scan(device_toml("00:01.0", 0x1234, 1) + device_toml("00:02.0", 0x1234, 2, "header_type = 1") +
       device_toml("00:03.0", 0x1234, 3, "header_type = 2"));
  struct Case {
    std::uint8_t slot;
    std::uint8_t index;
    StatusCode expected;
  };
  for (const Case& c :
       {Case{1, 5, STATUS_SUCCESS}, Case{1, 6, STATUS_BAD_INDEX}, Case{2, 1, STATUS_SUCCESS},
        Case{2, 2, STATUS_BAD_INDEX}, Case{3, 0, STATUS_BAD_INDEX}, Case{4, 0, STATUS_NO_DEVICE}}) {
    BarProperties b{};
    EXPECT_EQ(bar_properties_get_handler(list, at(0, c.slot, 0), c.index, b), c.expected)
        << int(c.slot) << " " << int(c.index);
  }
}

// The rows also fix the order of the checks. A null buffer wins over a bad address, count and
// access type, and a misaligned address wins over a bad count: address 0x1001 with count 3 gives a
// bad address for 16-bit access. Byte access accepts odd addresses and counts.
TEST(BlockTransferCheck, ChecksBufferAlignmentAndCountByAccessType) {
  struct Case {
    std::uint64_t buffer;
    std::uint32_t address;
    std::uint32_t count;
    std::uint32_t access_type;
    StatusCode expected;
  };
  const std::vector<Case> cases = {
      {0, 0x1000, 4, ACCESS_32, STATUS_NULL_ARGUMENT},
      {0, 0x1001, 3, 7, STATUS_NULL_ARGUMENT},
      {0x100000000, 0x1000, 4, ACCESS_32, STATUS_SUCCESS},  // low half 0 is not null
      {0x2000, 0x1003, 7, ACCESS_8, STATUS_SUCCESS},
      {0x2000, 0x1001, 2, ACCESS_16, STATUS_BAD_ADDRESS},
      {0x2000, 0x1001, 3, ACCESS_16, STATUS_BAD_ADDRESS},
      {0x2000, 0x1002, 3, ACCESS_16, STATUS_BAD_SIZE},
      {0x2000, 0x1002, 6, ACCESS_16, STATUS_SUCCESS},
      {0x2000, 0x1002, 4, ACCESS_32, STATUS_BAD_ADDRESS},
      {0x2000, 0x1000, 6, ACCESS_32, STATUS_BAD_SIZE},
      {0x2000, 0x1000, 8, ACCESS_32, STATUS_SUCCESS},
      {0x2000, 0x1000, 8, 3, STATUS_BAD_ACCESS_TYPE},
  };
  for (const Case& c : cases) {
    // Reads and writes go through the same checks, so the direction must not change the status.
    for (bool read : {true, false}) {
      EXPECT_EQ(service::block_transfer_handler(c.address, 0xFFFFFFFF, c.buffer, c.count,
                                                c.access_type, read),
                c.expected)
          << std::hex << c.address << " " << c.count << " " << c.access_type;
    }
  }
}

// The message rows: which request fields travel in and out.
class PropertyMessages : public SimServiceTest {
 protected:
  // The machine must be loaded before the service starts, because starting lists the functions
  // found at that moment. The messages use the service's own list, so the fixture's list is not
  // filled here.
  void SetUp() override {
    SimServiceTest::SetUp();
    load(device_toml("00:01.0", KVO_VENDOR_ID, 0x2614,
                     "pcie = { port_type = 5, port_number = 2, link_width = 4 }"));
    ASSERT_TRUE(service::start_service());
  }
  static ServiceRequest request_for(const DeviceLocator& where) {
    ServiceRequest r;
    // Fills the payload as well, so bytes that a message leaves alone can be recognised. The
    // locator has to be set afterwards or it would be overwritten.
    std::memset(&r, 0xA5, sizeof r);
    r.locator = where;
    return r;
  }
};

TEST_F(PropertyMessages, ChipTypeTravelsInTheLowPartsOfParamAndValue) {
  ServiceRequest r = request_for(at(0, 1, 0));
  // The type is the low 32 bits, so the ones above must not make it a bad value.
  r.param = 0xFFFFFFFF00002350;
  r.value = 0x10;
  service::dispatch_request(0, MSG_CHIP_TYPE_SET, &r, REQUEST_SIZE);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  // A fresh request, so the values must come from the entry and not from the message sent before.
  // The revision returns as 0x10, not as the coded 0xAA, because an explicit revision is stored as
  // given.
  r = request_for(at(0, 1, 0));
  service::dispatch_request(0, MSG_CHIP_TYPE_GET, &r, REQUEST_SIZE);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(static_cast<std::uint32_t>(r.param), 0x2350u);
  EXPECT_EQ(static_cast<std::uint8_t>(r.value), 0x10);

  r = request_for(at(0, 2, 0));
  service::dispatch_request(0, MSG_CHIP_TYPE_GET, &r, REQUEST_SIZE);
  EXPECT_EQ(r.status, STATUS_NO_DEVICE);
  EXPECT_EQ(static_cast<std::uint32_t>(r.param), 0u);
  EXPECT_EQ(static_cast<std::uint8_t>(r.value), 0);
}

TEST_F(PropertyMessages, PcieRecordLeavesTheBytesItDoesNotWriteAsSent) {
  ServiceRequest r = request_for(at(0, 1, 0));
  service::dispatch_request(0, MSG_PCIE_PROPERTIES_GET, &r, REQUEST_SIZE);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  // Port type, port number and link width fill the first three bytes. Bytes 3 to 7 keep the sent
  // pattern, and the last four hold a maximum payload of 128 in little-endian order.
  const std::uint8_t expected[12] = {5, 2, 4, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 128, 0, 0, 0};
  EXPECT_EQ(std::memcmp(r.payload, expected, sizeof expected), 0);
  // The record is 12 bytes long, so the next payload byte must still hold the pattern.
  EXPECT_EQ(r.payload[12], 0xA5);
}

TEST_F(PropertyMessages, BarMapAndUnmapAreRefusedAndTouchNothing) {
  for (std::uint32_t message : {MSG_BAR_MAP, MSG_BAR_UNMAP}) {
    ServiceRequest r = request_for(at(0, 1, 0));
    const ServiceRequest before = r;
    service::dispatch_request(0, message, &r, REQUEST_SIZE);
    EXPECT_EQ(r.status, STATUS_UNSUPPORTED);
    // Puts the old status back, so that one comparison covers the rest of the request.
    r.status = before.status;
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << message;
  }
}

TEST_F(PropertyMessages, BlockMessagesTakeBufferAndCountFromThePayload) {
  ServiceRequest r = request_for(at(0, 1, 0));
  // The dispatcher must pass the full 64 bits, since the low half alone would look like a null
  // buffer.
  const std::uint64_t buffer = 0x100000000;  // only the high half set
  std::memcpy(r.payload + BLOCK_BUFFER_OFFSET, &buffer, sizeof buffer);
  const std::uint32_t count = 6;
  std::memcpy(r.payload + BLOCK_COUNT_OFFSET, &count, sizeof count);
  // The address is the low 32 bits, 0x1000, which is aligned for both access types used below.
  r.param = 0xFFFFFFFF00001000;
  r.value = ACCESS_32;
  service::dispatch_request(0, MSG_BLOCK_READ, &r, REQUEST_SIZE);
  // A count of 6 is not a multiple of 4, so it fails for 32-bit access but passes for 16-bit
  // access below. That change shows that the count from the payload and the access type from value
  // both arrive.
  EXPECT_EQ(r.status, STATUS_BAD_SIZE);
  r.value = ACCESS_16;
  service::dispatch_request(0, MSG_BLOCK_WRITE, &r, REQUEST_SIZE);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
}

}  // namespace
}  // namespace kvo::test
