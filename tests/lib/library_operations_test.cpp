// SPDX-License-Identifier: MIT
// The library operations: argument checks, the handle check and how replies become results.
#include <functional>
#include <vector>

#include "library_fixture.h"

namespace kvo::test {
namespace {

// Checks the library calls in the order in which they can refuse: null outputs, then the handle,
// then the arguments and what the service answers. Outputs are mostly filled with a known byte
// before a call, so a test can tell a value that was written from one left alone. One table runs
// the handle operations on handles that are not open; the later tests open handles on the
// fixture's small machine and compare both status and delivered value. A refused call may leave,
// clear or set its output, and callers can see which.
constexpr std::uint32_t ONES = 0xFFFFFFFF;
constexpr std::uint8_t FILL = 0x77;  // what outputs hold before a call

// What one call gave: its status (returned or reported) and the value the row looks at.
struct Outcome {
  StatusCode status;
  // Wide enough for the results of the different operations, so that one comparison serves all
  // rows.
  std::uint64_t value;
};

// One row of the table of handle operations; the call gets a pointer because null is among the
// handles tried.
struct Operation {
  const char* name;
  std::function<Outcome(DeviceHandle*)> call;
  std::uint64_t value_when_closed;  // FILL-filled outputs stay unless the row says otherwise
};

// Sets every byte of the object to 0x77, which suits only types that may be overwritten bytewise.
template <typename T>
T filled() {
  T t;
  std::memset(&t, FILL, sizeof t);
  return t;
}

// What filled() leaves in a 32-bit output: the byte 0x77 four times.
constexpr std::uint64_t FILL_32 = 0x77777777;
constexpr std::uint64_t FILL_16 = 0x7777;

// Address, size and mapping are all nonzero, so the region checks find nothing to refuse and the
// handle or the service decides the status.
RegionDescriptor named_region() {
  RegionDescriptor r{};
  r.mapped_address = 0x1000;
  r.region_address = 0xE0000000;
  r.region_size = 0x100;
  return r;
}

// Every operation that takes a handle, with what it delivers on a handle that is not open.
std::vector<Operation> handle_operations() {
  // Each row makes its own outputs anew, so what one handle leaves behind cannot reach the next
  // call.
  return {
      {"get_service_version",
       [](DeviceHandle* h) {
         std::uint8_t a = FILL, b = FILL, c = FILL;
         // Braces evaluate from left to right, so the call is done before the output beside it is
         // read. Swapping the two members, or passing them as function arguments, would lose that
         // order.
         return Outcome{get_service_version(h, &a, &b, &c), a};
       },
       FILL},
      {"get_chip_type",
       [](DeviceHandle* h) {
         auto t = filled<std::uint32_t>();
         auto r = filled<std::uint8_t>();
         return Outcome{get_chip_type(h, &t, &r), t};
       },
       FILL_32},
      {"set_chip_type",
       [](DeviceHandle* h) {
         // With no output to look at, the row gives a constant 0 and its status alone matters.
         return Outcome{set_chip_type(h, 0x2350, 5), 0};
       },
       0},
      {"get_pcie_properties",
       [](DeviceHandle* h) {
         auto p = filled<PcieProperties>();
         return Outcome{get_pcie_properties(h, &p), p.port_type};
       },
       FILL},
      {"reset_device",
       [](DeviceHandle* h) {
         return Outcome{reset_device(h), 0};
       },
       0},
      {"read_config",
       [](DeviceHandle* h) {
         auto s = filled<StatusCode>();
         // The status comes through the pointer and is the first member of Outcome, so the call
         // needs its own statement before s is read.
         const std::uint32_t v = read_config(h, 0, &s);
         return Outcome{s, v};
       },
       ONES},
      {"write_config",
       [](DeviceHandle* h) {
         return Outcome{write_config(h, 0x40, 1), 0};
       },
       0},
      {"read_register",
       [](DeviceHandle* h) {
         auto s = filled<StatusCode>();
         const std::uint32_t v = read_register(h, 0, &s);
         return Outcome{s, v};
       },
       ONES},
      {"write_register",
       [](DeviceHandle* h) {
         return Outcome{write_register(h, 0, 1), 0};
       },
       0},
      {"read_mapped_register",
       [](DeviceHandle* h) {
         auto s = filled<StatusCode>();
         const std::uint32_t v = read_mapped_register(h, 0, &s);
         return Outcome{s, v};
       },
       ONES},
      {"write_mapped_register",
       [](DeviceHandle* h) {
         return Outcome{write_mapped_register(h, 0, 1), 0};
       },
       0},
      {"get_bar_properties",
       [](DeviceHandle* h) {
         auto b = filled<BarProperties>();
         return Outcome{get_bar_properties(h, 0, &b), b.bar_value};
       },
       0},  // cleared before the handle check
      {"check_eeprom_present",
       [](DeviceHandle* h) {
         auto s = filled<StatusCode>();
         const std::uint32_t v = check_eeprom_present(h, &s);
         return Outcome{s, v};
       },
       0},
      {"probe_eeprom",
       [](DeviceHandle* h) {
         auto s = filled<StatusCode>();
         const std::int8_t v = probe_eeprom(h, &s);
         // The cast extends the sign: -1 would become 0xFFFFFFFFFFFFFFFF and could not pass for
         // the expected 0.
         return Outcome{s, static_cast<std::uint64_t>(v)};
       },
       0},
      {"get_eeprom_crc",
       [](DeviceHandle* h) {
         auto crc = filled<std::uint32_t>();
         auto flag = filled<std::uint8_t>();
         // The CRC started as 0x77777777, so the expected 0 shows that the call cleared it
         // although it refused the handle.
         return Outcome{get_eeprom_crc(h, &crc, &flag), crc};
       },
       0},
      {"update_eeprom_crc",
       [](DeviceHandle* h) {
         auto crc = filled<std::uint32_t>();
         return Outcome{update_eeprom_crc(h, &crc, 0), crc};
       },
       0},
      {"set_eeprom_address_width",
       [](DeviceHandle* h) {
         return Outcome{set_eeprom_address_width(h, 2), 0};
       },
       0},
      {"diagnose_eeprom",
       [](DeviceHandle* h) {
         auto d = filled<EepromDiagnosis>();
         // The record was filled with 0x77, so a fault of 0 means it was cleared before the
         // refusal.
         return Outcome{diagnose_eeprom(h, true, &d), d.fault};
       },
       0},
      {"read_eeprom_32",
       [](DeviceHandle* h) {
         auto v = filled<std::uint32_t>();
         // A handle that is not open leaves the value alone, while a refusal by the service turns
         // it into all ones, as a later test shows.
         return Outcome{read_eeprom_32(h, 0, &v), v};
       },
       FILL_32},
      {"write_eeprom_32",
       [](DeviceHandle* h) {
         return Outcome{write_eeprom_32(h, 0, 1), 0};
       },
       0},
      {"read_eeprom_16",
       [](DeviceHandle* h) {
         auto v = filled<std::uint16_t>();
         return Outcome{read_eeprom_16(h, 0, &v), v};
       },
       FILL_16},
      {"write_eeprom_16",
       [](DeviceHandle* h) {
         return Outcome{write_eeprom_16(h, 0, 1), 0};
       },
       0},
      {"read_block",
       [](DeviceHandle* h) {
         std::uint32_t buffer = 0;
         // Four bytes at an aligned address satisfy the block checks for 32-bit access, leaving
         // the handle as the one thing wrong.
         return Outcome{read_block(h, 0x1000, &buffer, 4, ACCESS_32), 0};
       },
       0},
      {"write_block",
       [](DeviceHandle* h) {
         const std::uint32_t buffer = 0;
         return Outcome{write_block(h, 0x1000, &buffer, 4, ACCESS_32), 0};
       },
       0},
      {"acquire_region",
       [](DeviceHandle* h) {
         RegionDescriptor r = named_region();
         return Outcome{acquire_region(h, &r, 1), r.mapped_address};
       },
       0x1000},
      {"release_region",
       [](DeviceHandle* h) {
         RegionDescriptor r = named_region();
         // With a handle that is not open the descriptor keeps its mapping; with an open one it is
         // zeroed even when the service refuses.
         return Outcome{release_region(h, &r), r.mapped_address};
       },
       0x1000},
      {"map_region",
       [](DeviceHandle* h) {
         RegionDescriptor r = named_region();
         return Outcome{map_region(h, &r), r.mapped_address};
       },
       0},  // set to 0 before the handle check
      {"unmap_region",
       [](DeviceHandle* h) {
         RegionDescriptor r = named_region();
         return Outcome{unmap_region(h, &r), r.mapped_address};
       },
       0x1000},
      {"read_at_offset",
       [](DeviceHandle* h) {
         auto s = filled<StatusCode>();
         const std::uint32_t v = read_at_offset(h, 0, &s);
         return Outcome{s, v};
       },
       ONES},
      {"write_at_offset",
       [](DeviceHandle* h) {
         return Outcome{write_at_offset(h, 0, 1), 0};
       },
       0},
  };
}

using LibraryOperations = LibraryTest;

// Covers the three ways a handle can be unusable: filled with arbitrary bytes, closed after use,
// and a null pointer. A null handle gives the same status as a closed one and not the
// null-argument status.
TEST_F(LibraryOperations, AHandleThatIsNotOpenIsRefusedBeforeAnythingIsSent) {
  DeviceHandle never_opened = filled<DeviceHandle>();
  DeviceHandle closed = open_at(1, 0, 0);
  ASSERT_EQ(close_device(&closed), STATUS_SUCCESS);
  // The loop's braced list needs one element type; a bare nullptr beside the two pointers would
  // not compile.
  DeviceHandle* null_handle = nullptr;

  for (const Operation& op : handle_operations()) {
    for (DeviceHandle* handle : {&never_opened, &closed, null_handle}) {
      const Outcome out = op.call(handle);
      EXPECT_EQ(out.status, STATUS_NO_DEVICE) << op.name;
      EXPECT_EQ(out.value, op.value_when_closed) << op.name;
    }
  }
  // None of the refused calls may bring the closed handle back to life.
  EXPECT_EQ(closed.tag, TAG_VOID);
}

// Runs the calls on a closed and on an open handle. The same answer for both shows that the output
// pointer is checked before the handle.
TEST_F(LibraryOperations, NullOutputsAreRefusedFirstEvenOnAClosedHandle) {
  DeviceHandle closed{};
  DeviceHandle open = open_at(1, 0, 0);
  std::uint8_t b8 = 0;
  std::uint32_t b32 = 0;
  // The other arguments are acceptable, such as 4 bytes with 8-bit access, so the null pointer is
  // what gets refused. The library version call takes no handle and ignores the one passed.
  const std::vector<std::pair<const char*, std::function<StatusCode(DeviceHandle*)>>> calls = {
      {"get_library_version",
       [&](DeviceHandle*) { return get_library_version(&b8, &b8, nullptr); }},
      {"get_service_version",
       [&](DeviceHandle* h) { return get_service_version(h, nullptr, &b8, &b8); }},
      {"get_chip_type type", [&](DeviceHandle* h) { return get_chip_type(h, nullptr, &b8); }},
      {"get_chip_type revision", [&](DeviceHandle* h) { return get_chip_type(h, &b32, nullptr); }},
      {"get_pcie_properties", [](DeviceHandle* h) { return get_pcie_properties(h, nullptr); }},
      {"get_bar_properties", [](DeviceHandle* h) { return get_bar_properties(h, 0, nullptr); }},
      {"read_eeprom_32", [](DeviceHandle* h) { return read_eeprom_32(h, 0, nullptr); }},
      {"read_eeprom_16", [](DeviceHandle* h) { return read_eeprom_16(h, 0, nullptr); }},
      {"diagnose_eeprom", [](DeviceHandle* h) { return diagnose_eeprom(h, false, nullptr); }},
      {"read_block", [](DeviceHandle* h) { return read_block(h, 0, nullptr, 4, ACCESS_8); }},
      {"write_block", [](DeviceHandle* h) { return write_block(h, 0, nullptr, 4, ACCESS_8); }},
      {"acquire_region", [](DeviceHandle* h) { return acquire_region(h, nullptr, 0); }},
      {"release_region", [](DeviceHandle* h) { return release_region(h, nullptr); }},
      {"map_region", [](DeviceHandle* h) { return map_region(h, nullptr); }},
      {"unmap_region", [](DeviceHandle* h) { return unmap_region(h, nullptr); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(&closed), STATUS_NULL_ARGUMENT) << name;
    EXPECT_EQ(call(&open), STATUS_NULL_ARGUMENT) << name;
  }
}

TEST_F(LibraryOperations, VersionsAre520) {
  std::uint8_t major = 0, minor = 0, revision = 0;
  ASSERT_EQ(get_library_version(&major, &minor, &revision), STATUS_SUCCESS);
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments,
  // and int elements make a failure print numbers and not characters.
  EXPECT_EQ((std::vector<int>{major, minor, revision}), (std::vector<int>{5, 2, 0}));
  DeviceHandle handle = open_at(0, 0, 0);
  // Wipes the library's numbers, so the next check passes only if the service call writes its own.
  major = minor = revision = FILL;
  ASSERT_EQ(get_service_version(&handle, &major, &minor, &revision), STATUS_SUCCESS);
  EXPECT_EQ((std::vector<int>{major, minor, revision}), (std::vector<int>{5, 2, 0}));
}

// Here the handles are open and the refusal comes later than the handle check. Register,
// configuration and EEPROM reads then give all ones in their own width, so 16-bit reads give
// 0xFFFF, while the presence check gives its absent value.
TEST_F(LibraryOperations, ReadsThatTheServiceRefusesReturnAllOnes) {
  DeviceHandle other_vendor = open_at(0, 0, 0);  // chip type 0: no registers, no EEPROM
  DeviceHandle window_chip = open_at(2, 0, 0);   // 0x2350: registers 0x1000..0x1064 only
  DeviceHandle failing = open_at(3, 0, 0);       // its BIOS calls fail
  struct Case {
    const char* name;
    std::function<std::uint64_t(StatusCode&)> read;
    StatusCode status;
    std::uint64_t value;
  };
  // The small machine describes no ACPI tables, so configuration offset 0x100, the first beyond
  // the 256 bytes that BIOS calls reach, has no window to go through.
  const std::vector<Case> cases = {
      {"config read that fails", [&](StatusCode& s) { return read_config(&failing, 0, &s); },
       STATUS_CONFIG_FAILED, ONES},
      {"register of a chip without registers",
       [&](StatusCode& s) { return read_register(&other_vendor, 0, &s); }, STATUS_UNSUPPORTED,
       ONES},
      {"window offset refused (the service reads 0)",
       [&](StatusCode& s) { return read_register(&window_chip, 0x0FFC, &s); }, STATUS_BAD_OFFSET,
       ONES},
      {"mapped register of a window chip",
       [&](StatusCode& s) { return read_mapped_register(&window_chip, 0x1004, &s); },
       STATUS_UNSUPPORTED, ONES},
      {"offset read (never served)",
       [&](StatusCode& s) { return read_at_offset(&window_chip, 0, &s); }, STATUS_UNSUPPORTED,
       ONES},
      {"extended config read without a window",
       [&](StatusCode& s) { return read_config_by_location(1, 0, 0, 0x100, &s); },
       STATUS_UNSUPPORTED, ONES},
      {"EEPROM 32 of a chip without EEPROM",
       [&](StatusCode& s) {
         // Starts at 0 so that the all ones must come from the refused call.
         std::uint32_t v = 0;
         s = read_eeprom_32(&other_vendor, 0, &v);
         return v;
       },
       STATUS_UNSUPPORTED, ONES},
      {"EEPROM 16 of a chip without EEPROM",
       [&](StatusCode& s) {
         std::uint16_t v = 0;
         s = read_eeprom_16(&other_vendor, 0, &v);
         return v;
       },
       STATUS_UNSUPPORTED, 0xFFFF},
      {"presence of a chip without EEPROM",
       [&](StatusCode& s) { return check_eeprom_present(&other_vendor, &s); }, STATUS_UNSUPPORTED,
       EEPROM_ABSENT},
  };
  for (const Case& c : cases) {
    StatusCode status = 0;
    const std::uint64_t value = c.read(status);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

TEST_F(LibraryOperations, ConfigurationThroughAHandleAndByLocation) {
  DeviceHandle handle = open_at(1, 0, 0);
  StatusCode status = 0;
  // The first configuration dword holds the device ID in its upper half and the vendor ID in its
  // lower: 0x4726 and 0x2C6F.
  EXPECT_EQ(read_config(&handle, 0, &status), 0x47262C6Fu);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(write_config(&handle, 0x40, 0x12345678), STATUS_SUCCESS);
  // The status pointer may be null; the value is delivered all the same.
  EXPECT_EQ(read_config(&handle, 0x40, nullptr), 0x12345678u);

  // By location: any function, listed or not, through either path.
  EXPECT_EQ(read_config_by_location(2, 0, 0, 0, &status), 0x23502C6Fu);
  EXPECT_EQ(status, STATUS_SUCCESS);
  // An empty location reads as all ones with success, so the value alone does not show that a read
  // failed; the status has to be looked at.
  EXPECT_EQ(read_config_by_location(9, 0, 0, 0, &status), ONES);  // nothing there
  EXPECT_EQ(status, STATUS_SUCCESS);
  // Written through one path and read through the other, in both directions, to show that the two
  // reach the same registers.
  EXPECT_EQ(write_config_by_location(1, 0, 0, 0x44, 0xA1), STATUS_SUCCESS);
  EXPECT_EQ(read_config_direct_by_location(1, 0, 0, 0x44, &status), 0xA1u);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(write_config_direct_by_location(1, 0, 0, 0x48, 0xB2), STATUS_SUCCESS);
  EXPECT_EQ(read_config_by_location(1, 0, 0, 0x48, nullptr), 0xB2u);
  // The machine lists 03:00.0 among the functions whose BIOS calls fail, so the write reports that
  // failure.
  EXPECT_EQ(write_config_by_location(3, 0, 0, 0x40, 1), STATUS_CONFIG_FAILED);
}

TEST_F(LibraryOperations, ByLocationOnAMachineWithoutFunctionsGivesTheOpensStatus) {
  // Replaces the fixture's machine with one that has no devices. Calls by location take no handle,
  // so a failing open shows up as their own status.
  load("[machine]\n");
  StatusCode status = 0;
  EXPECT_EQ(read_config_by_location(0, 0, 0, 0, &status), ONES);
  EXPECT_EQ(status, STATUS_NO_SERVICE);
  EXPECT_EQ(read_config_direct_by_location(0, 0, 0, 0, &status), ONES);
  EXPECT_EQ(status, STATUS_NO_SERVICE);
  EXPECT_EQ(write_config_by_location(0, 0, 0, 0x40, 1), STATUS_NO_SERVICE);
  EXPECT_EQ(write_config_direct_by_location(0, 0, 0, 0x40, 1), STATUS_NO_SERVICE);
}

TEST_F(LibraryOperations, ChipTypeOperationsKeepTheHandleUpToDate) {
  DeviceHandle handle = open_at(2, 0, 0);
  std::uint32_t type = 0;
  std::uint8_t revision = 0;
  ASSERT_EQ(get_chip_type(&handle, &type, &revision), STATUS_SUCCESS);
  EXPECT_EQ(type, 0x2350u);
  EXPECT_EQ(handle.chip_type, 0x2350u);
  // The call refreshes the type and revision kept in the handle as well as the two outputs.
  EXPECT_EQ(handle.chip_revision, revision);

  // A refused type must leave the handle as it was; the accepted 0x2351 below changes its type but
  // does not store the 5 passed as revision.
  EXPECT_EQ(set_chip_type(&handle, 0x3763, 5), STATUS_BAD_VALUE);
  EXPECT_EQ(handle.chip_type, 0x2350u);
  EXPECT_EQ(set_chip_type(&handle, 0x2351, 5), STATUS_SUCCESS);
  EXPECT_EQ(handle.chip_type, 0x2351u);
  EXPECT_EQ(handle.chip_revision, revision);  // only get_chip_type reports revisions

  // A location the service does not list: still success, with type and revision 0.
  DeviceHandle unlisted = open_at(7, 0, 0);
  // Nonzero start values, so the zeros below prove that the call wrote both outputs.
  type = 0x1234;
  revision = 0x56;
  EXPECT_EQ(get_chip_type(&unlisted, &type, &revision), STATUS_SUCCESS);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(revision, 0);
  // Reading the type of an unlisted location succeeds, but setting it needs a function the service
  // lists.
  EXPECT_EQ(set_chip_type(&unlisted, 0x2351, 5), STATUS_NO_DEVICE);
}

TEST_F(LibraryOperations, PropertyRecords) {
  DeviceHandle listed = open_at(1, 0, 0);
  DeviceHandle unlisted = open_at(7, 0, 0);

  // Filled first, so the bytes compared below must have been written by the call that fails.
  auto pcie = filled<PcieProperties>();
  EXPECT_EQ(get_pcie_properties(&unlisted, &pcie), STATUS_NO_DEVICE);
  // The initializer sets the first byte to 0xFF and the other eleven to 0; a failed query must
  // leave exactly this pattern.
  std::uint8_t expected[12] = {0xFF};
  EXPECT_EQ(std::memcmp(&pcie, expected, sizeof expected), 0);
  ASSERT_EQ(get_pcie_properties(&listed, &pcie), STATUS_SUCCESS);
  EXPECT_EQ(pcie.port_type, PORT_TYPE_NONE);

  auto bar = filled<BarProperties>();
  // A function has at most six base address registers, 0 to 5, so 6 is the first index out of
  // range. The record is cleared even then, its reserved field included.
  EXPECT_EQ(get_bar_properties(&listed, 6, &bar), STATUS_BAD_INDEX);
  EXPECT_EQ(bar.bar_value, 0u);
  EXPECT_EQ(bar.reserved_23, 0);
  ASSERT_EQ(get_bar_properties(&listed, 0, &bar), STATUS_SUCCESS);
  EXPECT_EQ(std::uint64_t{bar.base_address}, 0xFE000000u);
  EXPECT_EQ(std::uint64_t{bar.size}, 0x200u);
  // Filled again because the last call left real values, which would hide whether this failing one
  // clears the size.
  bar = filled<BarProperties>();
  EXPECT_EQ(get_bar_properties(&unlisted, 0, &bar), STATUS_NO_DEVICE);
  EXPECT_EQ(std::uint64_t{bar.size}, 0u);
}

TEST_F(LibraryOperations, BlocksAreCheckedAndNothingMoves) {
  DeviceHandle handle = open_at(1, 0, 0);
  std::uint8_t buffer[8];
  std::memset(buffer, FILL, sizeof buffer);
  // Six bytes are not a whole number of 32-bit units; the next two calls have an odd address for
  // 16-bit access and an access type that does not exist.
  EXPECT_EQ(read_block(&handle, 0x1000, buffer, 6, ACCESS_32), STATUS_BAD_SIZE);
  EXPECT_EQ(read_block(&handle, 0x1001, buffer, 2, ACCESS_16), STATUS_BAD_ADDRESS);
  EXPECT_EQ(write_block(&handle, 0x1000, buffer, 8, 3), STATUS_BAD_ACCESS_TYPE);
  EXPECT_EQ(read_block(&handle, 0x1000, buffer, 8, ACCESS_32), STATUS_SUCCESS);
  // Byte access has no alignment or size rule to break: three bytes at 0x1003 are accepted.
  EXPECT_EQ(write_block(&handle, 0x1003, buffer, 3, ACCESS_8), STATUS_SUCCESS);
  // Success here means that the arguments were accepted; the read leaves the buffer as it was, so
  // callers must not take its contents for device data.
  for (std::uint8_t b : buffer) EXPECT_EQ(b, FILL);
}

TEST_F(LibraryOperations, RegionsAreCheckedAndThenRefusedByTheService) {
  DeviceHandle handle = open_at(1, 0, 0);
  struct Case {
    const char* name;
    std::function<StatusCode(RegionDescriptor&)> call;
    RegionDescriptor region;
    StatusCode status;
    std::uint64_t mapped_after;
  };
  // Each descriptor spoils one field of a valid one, so the expected status belongs to that field.
  RegionDescriptor no_size = named_region();
  no_size.region_size = 0;
  RegionDescriptor no_address = named_region();
  no_address.region_address = 0;
  RegionDescriptor not_mapped = named_region();
  not_mapped.mapped_address = 0;
  const auto map = [&](RegionDescriptor& r) { return map_region(&handle, &r); };
  const auto unmap = [&](RegionDescriptor& r) { return unmap_region(&handle, &r); };
  const auto acquire = [&](RegionDescriptor& r) { return acquire_region(&handle, &r, -1); };
  // Mapping zeroes the mapped address whether the arguments or the service refuse it, while
  // unmapping and acquiring leave 0x1000 in place.
  const std::vector<Case> cases = {
      {"map without size", map, no_size, STATUS_BAD_VALUE, 0},
      {"map without address", map, no_address, STATUS_BAD_VALUE, 0},
      {"map", map, named_region(), STATUS_UNSUPPORTED, 0},
      {"unmap without size", unmap, no_size, STATUS_BAD_VALUE, 0x1000},
      {"unmap, not mapped", unmap, not_mapped, STATUS_BAD_ADDRESS, 0},
      {"unmap", unmap, named_region(), STATUS_UNSUPPORTED, 0x1000},
      {"acquire", acquire, named_region(), STATUS_UNSUPPORTED, 0x1000},
  };
  // Copied by value because the call changes the region and the table is const.
  for (Case c : cases) {
    EXPECT_EQ(c.call(c.region), c.status) << c.name;
    EXPECT_EQ(c.region.mapped_address, c.mapped_after) << c.name;
  }
  RegionDescriptor region = named_region();
  // A nonzero field besides the three that named_region sets, so the comparison below shows that
  // the clearing reaches it too.
  region.aux_address = 0x99;
  EXPECT_EQ(release_region(&handle, &region), STATUS_UNSUPPORTED);
  const RegionDescriptor zero{};
  // The whole descriptor is zero after the release although the service refused it, so the caller
  // no longer has the mapped address.
  EXPECT_EQ(std::memcmp(&region, &zero, sizeof region), 0);
}

TEST_F(LibraryOperations, EepromCrcOutputsAreOptional) {
  DeviceHandle handle = open_at(0, 0, 0);
  // Null outputs are allowed here, unlike in the calls of the null-output table, so the status is
  // that of the chip without an EEPROM or, further down, of the closed handle.
  EXPECT_EQ(get_eeprom_crc(&handle, nullptr, nullptr), STATUS_UNSUPPORTED);
  EXPECT_EQ(update_eeprom_crc(&handle, nullptr, 1), STATUS_UNSUPPORTED);
  DeviceHandle closed{};
  EXPECT_EQ(get_eeprom_crc(&closed, nullptr, nullptr), STATUS_NO_DEVICE);
  EXPECT_EQ(update_eeprom_crc(&closed, nullptr, 1), STATUS_NO_DEVICE);
}

// An erased part behind the configuration-register link reads as an absent one does: only
// the test that writes the EEPROM tells them apart, so the check that writes nothing leaves
// the answer open.
TEST_F(LibraryOperations, OnlyThePresenceCheckThatMayWriteFindsAnErasedConfigRegisterPart) {
  // The part is given a size and no contents. The handle is opened after the load, so it belongs
  // to this machine and not to the fixture's first one.
  load(R"(
[[device]]
location = "04:00.0"
vendor = 0x4D17
device = 0x0059
revision = 0x04
header_type = 1
model = "p2p-bridge"
eeprom = { size = 256 }
)");
  DeviceHandle handle = open_at(4, 0, 0);
  StatusCode status = 0;
  // Runs first, while nothing has written the part. The absent answer comes with an unsupported
  // status, so a caller has to read both to know that the question is still open.
  EXPECT_EQ(check_eeprom_present_read_only(&handle, &status), EEPROM_ABSENT);
  EXPECT_EQ(status, STATUS_UNSUPPORTED);
  // The same part and handle now give a firm answer, because this check may write to find out.
  EXPECT_EQ(check_eeprom_present(&handle, &status), EEPROM_PRESENT);
  EXPECT_EQ(status, STATUS_SUCCESS);
}

}  // namespace
}  // namespace kvo::test
