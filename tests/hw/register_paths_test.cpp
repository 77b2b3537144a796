// SPDX-License-Identifier: MIT
// The three register paths, the lazy BAR 0 base and port number, and the capability search.
#include <gtest/gtest.h>

#include <algorithm>

#include "config_access.h"
#include "hw_bench.h"
#include "physical_memory.h"
#include "register_access.h"

namespace kvo::hw {
namespace {

using test::HwBench;
using Strings = std::vector<std::string>;

// 02:00.0 local-bus chip, BAR 0 at 0xFE000000; 02:01.0 the same with BAR 0 unassigned.
// 03:00.0 heads a switch group (BAR 0 at 0xF0000000); 04:01.0 is its downstream port 3 and
// 04:02.0 a port without a PCI Express capability; 07:00.0 is an endpoint heading its own
// group (BAR 0 at 0xF1000000). 08:00.0 is a chip with the configuration window.
const char* const MACHINE = R"(
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
bars = [ { size = 0x200, address = 0xFE000000, prefetchable = true } ]
registers = { "0x10" = 0x11110000, "0x1FC" = 0x1FC1FC00 }
[[device]]
location = "02:01.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
[[device]]
location = "03:00.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
model = "switch"
bars = [ { size = 0x40000, address = 0xF0000000 } ]
pcie = { port_type = 5, port_number = 0 }
registers = { "0x100" = 0x01000100, "0x3100" = 0x31003100, "0x10100" = 0x10100101 }
[[device]]
location = "04:01.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
pcie = { port_type = 6, port_number = 3 }
[[device]]
location = "04:02.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
[[device]]
location = "07:00.0"
vendor = 0x2C6F
device = 0x2620
model = "switch"
bars = [ { size = 0x40000, address = 0xF1000000 } ]
registers = { "0x11010" = 0x11010110 }
[[device]]
location = "08:00.0"
vendor = 0x2C6F
device = 0x2350
model = "pcie-bridge"
)";

// Only the fields that the tests depend on are filled in. The port number starts at the not-read
// marker, so the first port-relative access has to look it up. Callers keep the returned reference
// while they append more entries, so the list must not move an entry once it is made.
DeviceEntry& add_entry(DeviceList& list, std::uint8_t bus, std::uint8_t slot, ChipType type,
                       std::uint8_t header_type = 0) {
  DeviceEntry& e = *list.append_new();
  e.locator.bus = bus;
  e.locator.slot = slot;
  e.chip_type = type;
  e.header_type = header_type;
  e.port_number = PORT_NUMBER_NOT_READ;
  e.eeprom_address_width = DEFAULT_EEPROM_ADDRESS_WIDTH;
  return e;
}

// The switch group of the machine and the lone endpoint, as the bus scan would list them.
struct SwitchGroup {
  // This must stay the first member. Members are initialised in the order of declaration, and each
  // initialiser below appends to the list.
  DeviceList list;
  // The first entry appended is also what list.head() returns, so the head becomes its own group
  // head and the later members point at it. Declaring another member entry above it would change
  // the base address of the whole group.
  DeviceEntry& head = member(3, 0, 1, PORT_ROLE_BRIDGE);
  DeviceEntry& port3 = member(4, 1, 1, PORT_ROLE_BRIDGE);
  DeviceEntry& bare_port = member(4, 2, 1, PORT_ROLE_BRIDGE);
  // The machine text has no 05:00.0. The entry works without one because its offset follows from
  // its role and its memory accesses use the head's BAR 0.
  DeviceEntry& endpoint = member(5, 0, 0, PORT_ROLE_GROUP_ENDPOINT);
  // 04:03.0 is not in the machine either, so its port number cannot be looked up there; the
  // constructor sets it.
  DeviceEntry& port23 = member(4, 3, 1, PORT_ROLE_BRIDGE);
  DeviceEntry& lone = add_entry(list, 7, 0, 0x2620);

  // The body runs after every entry above has been appended, so it can replace the values that
  // add_entry left.
  SwitchGroup() {
    port23.port_number = 23;
    // Being its own group head makes this endpoint use its own BAR 0 at 0xF1000000 and not the one
    // of 03:00.0.
    lone.group_head = &lone;
    lone.port_role = PORT_ROLE_LONE_ENDPOINT;
  }
  // Called from the member initialisers, so it may touch only the list, which already exists by
  // then. The new entry is appended before list.head() is taken; that is what lets the first call
  // find itself.
  DeviceEntry& member(std::uint8_t bus, std::uint8_t slot, std::uint8_t header, PortRole role) {
    DeviceEntry& e = add_entry(list, bus, slot, 0x2620, header);
    e.group_head = list.head();
    e.port_role = role;
    return e;
  }
};

// The window is a pair of configuration registers: 0x84 takes the register offset less 0x1000 and
// 0x88 carries the data. Offset 0x1010 thus selects 0x10, and 0x1064 selects 0x64.
TEST(WindowRegisters, ReachRegisters0x1000To0x1064AndRestoreTheIndex) {
  HwBench bench(MACHINE);
  DeviceList list;
  DeviceEntry& bridge = add_entry(list, 8, 0, 0x2350);
  // A known index that differs from both offsets used below, so the restoring write can be told
  // apart from the selecting one.
  ASSERT_EQ(pci_cfg_write(8, 0, 0, 0x84, 0x20), STATUS_SUCCESS);
  (void)bench.take_accesses();

  StatusCode status = 0;
  (void)window_register_read(bridge, 0x1010, &status);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(window_register_write(bridge, 0x1064, 0x5A), STATUS_SUCCESS);
  // Four accesses for each operation, in this order: save the index, select the register, move the
  // data, put the index back. Restoring before the data access would hit register 0x20 instead.
  EXPECT_EQ(bench.take_accesses(), (Strings{
                                       "cfg R 08:00.0 0x084",
                                       "cfg W 08:00.0 0x084 <- 0x00000010",
                                       "cfg R 08:00.0 0x088",
                                       "cfg W 08:00.0 0x084 <- 0x00000020",
                                       "cfg R 08:00.0 0x084",
                                       "cfg W 08:00.0 0x084 <- 0x00000064",
                                       "cfg W 08:00.0 0x088 <- 0x0000005a",
                                       "cfg W 08:00.0 0x084 <- 0x00000020",
                                   }));
  EXPECT_EQ(cfg_read(8, 0, 0, 0x84), 0x20u);
  (void)window_register_read(bridge, 0x1000, &status);
  EXPECT_EQ(status, STATUS_SUCCESS);
  (void)bench.take_accesses();

  // The first two offsets lie one register below and one above the range. The small ones would
  // wrap if 0x1000 were subtracted unchecked: 0 would become 0xFFFFF000.
  for (std::uint32_t offset : {0x0FFCu, 0x1068u, 0x0u, 0xFFFFFFFFu}) {
    status = 0;
    EXPECT_EQ(window_register_read(bridge, offset, &status), 0u) << offset;  // 0, not all ones
    EXPECT_EQ(status, STATUS_BAD_OFFSET);
    EXPECT_EQ(window_register_write(bridge, offset, 1), STATUS_BAD_OFFSET);
  }
  // Refused offsets must not even save the index, so the range check comes before the first
  // configuration access.
  EXPECT_TRUE(bench.take_accesses().empty());
}

TEST(LocalRegisters, FetchTheirOwnBaseOnceAndRefuseOffsetsAbove0x1FF) {
  HwBench bench(MACHINE);
  DeviceList list;
  DeviceEntry& chip = add_entry(list, 2, 0, 0x4726);
  StatusCode status = 0;
  // The chip starts without a base, so this read has to fetch it from BAR 0 before it can reach
  // memory.
  EXPECT_EQ(local_register_read(chip, 0x10, &status), 0x11110000u);
  EXPECT_EQ(status, STATUS_SUCCESS);
  // Bit 3 of a memory BAR marks it prefetchable, so the register reads 0xFE000008 and the low flag
  // bits must be masked off before the value serves as an address.
  EXPECT_EQ(chip.bars[0].access_base, 0xFE000000u);  // prefetchable flag cleared
  EXPECT_EQ(local_register_read(chip, 0x1FC), 0x1FC1FC00u);
  // Two configuration reads for two register reads: the second one goes straight to memory with
  // the stored base.
  EXPECT_EQ(bench.take_accesses(), (Strings{
                                       "cfg R 02:00.0 0x010",
                                       "cfg R 02:00.0 0x004",  // memory decoding on
                                       "mem R4 0x00000000fe000010",
                                       "mem R4 0x00000000fe0001fc",
                                   }));
  status = 0;
  // A bad offset gives all ones here, whereas the window path gives 0. The status is the same on
  // both paths.
  EXPECT_EQ(local_register_read(chip, 0x200, &status), 0xFFFFFFFFu);
  EXPECT_EQ(status, STATUS_BAD_OFFSET);
  EXPECT_EQ(local_register_write(chip, 0x200, 1), STATUS_BAD_OFFSET);
  EXPECT_TRUE(bench.take_accesses().empty());
}

TEST(LocalRegisters, FirstWriteFetchesTheBaseBeforeWriting) {
  HwBench bench(MACHINE);
  DeviceList list;
  DeviceEntry& chip = add_entry(list, 2, 0, 0x4726);
  // No read comes first, so the write path must be able to fetch the base by itself.
  EXPECT_EQ(local_register_write(chip, 0x20, 0xC0FFEE), STATUS_SUCCESS);
  EXPECT_EQ(bench.take_accesses(), (Strings{
                                       "cfg R 02:00.0 0x010",
                                       "cfg R 02:00.0 0x004",
                                       "mem W4 0x00000000fe000020 <- 0x00c0ffee",
                                   }));
  EXPECT_EQ(local_register_read(chip, 0x20), 0xC0FFEEu);
}

TEST(RegisterSpace, UnassignedBar0FailsWithoutCachingAndIsRetried) {
  HwBench bench(MACHINE);
  DeviceList list;
  DeviceEntry& chip = add_entry(list, 2, 1, 0x4726);
  DeviceEntry& member = add_entry(list, 9, 0, 0x2620, 1);
  // The member borrows the chip as group head, so the switch path runs into the same unassigned
  // BAR 0 as the local path.
  member.group_head = &chip;
  StatusCode status = 0;
  // A failed mapping reads as 0, unlike a bad offset, which reads as all ones.
  EXPECT_EQ(local_register_read(chip, 0x10, &status), 0u);
  EXPECT_EQ(status, STATUS_MAP_FAILED);
  EXPECT_EQ(local_register_write(chip, 0x10, 1), STATUS_MAP_FAILED);
  EXPECT_EQ(switch_register_read(member, 0x10, &status, false), 0u);
  EXPECT_EQ(status, STATUS_MAP_FAILED);
  // Even with a port-relative offset the log below shows no capability search, so the base is
  // fetched before the port number is looked up.
  EXPECT_EQ(switch_register_write(member, 0x10, 1, true), STATUS_MAP_FAILED);
  EXPECT_EQ(chip.bars[0].access_base, 0u);
  // Four calls, four reads of BAR 0: a failure is not remembered, and the command register is not
  // looked at while the BAR is empty.
  EXPECT_EQ(bench.take_accesses(), Strings(4, "cfg R 02:01.0 0x010"));  // nothing else

  // Assigning the BAR is not enough. The fetch also wants memory decoding, bit 1 of the command
  // register, which the next line sets.
  ASSERT_EQ(pci_cfg_write(2, 1, 0, 0x10, 0xFD000000), STATUS_SUCCESS);  // now assigned
  ASSERT_EQ(pci_cfg_write(2, 1, 0, 0x04, 0x2), STATUS_SUCCESS);         // and decoded
  // The same entry works now without being reset, because the earlier failures left access_base at
  // 0 and 0 means not fetched yet.
  EXPECT_EQ(local_register_write(chip, 0x10, 0x77), STATUS_SUCCESS);
  EXPECT_EQ(chip.bars[0].access_base, 0xFD000000u);
  EXPECT_EQ(bench.take_accesses().back(), "mem W4 0x00000000fd000010 <- 0x00000077");
}

TEST(RegisterSpace, BaseIsTheWholeMemoryBarAndAnythingElseIsRefused) {
  struct Case {
    const char* what;
    const char* device_keys;  // of 02:00.0, a local-bus chip (the model needs a memory BAR)
    std::uint64_t base;       // 0: refused with STATUS_MAP_FAILED
  } cases[] = {
      {"64-bit BAR above 4 GiB",
       R"(bars = [ { size = 0x1000, address = 0x2FE000000, type = "mem64", prefetchable = true } ])",
       0x2FE000000},
      {"32-bit BAR", R"(bars = [ { size = 0x1000, address = 0xFE000000 } ])", 0xFE000000},
      {"I/O BAR", R"(bars = [ { size = 0x100, address = 0xE000, type = "io" } ])", 0},
      {"memory decoding off",
       R"(bars = [ { size = 0x1000, address = 0xFE000000 } ]
config = { "0x04" = 0x0 })",
       0},
      {"configuration read fails",
       "bars = [ { size = 0x1000, address = 0xFE000000 } ]\n[machine]\nbios_fail = [\"02:00.0\"]",
       0},
  };
  for (const Case& c : cases) {
    // The model line is added only for cases with a usable base. The case's own keys must come
    // last, because one of them opens a [machine] table, and keys after that header would no
    // longer belong to the device.
    HwBench bench(std::string("[[device]]\nlocation = \"02:00.0\"\nvendor = 0x2C6F\n") +
                  "device = 0x4726\n" + (c.base != 0 ? "model = \"local-bus\"\n" : "") +
                  c.device_keys + "\n");
    DeviceList list;
    DeviceEntry& chip = add_entry(list, 2, 0, 0x4726);
    // The upper half of a 64-bit BAR sits in the next BAR register, so 0x2FE000000 comes out whole
    // only if both are combined.
    EXPECT_EQ(fetch_bar_base(chip, 0), c.base != 0 ? STATUS_SUCCESS : STATUS_MAP_FAILED) << c.what;
    EXPECT_EQ(chip.bars[0].access_base, c.base) << c.what;
    StatusCode status = 0;
    (void)local_register_read(chip, 0x10, &status);
    EXPECT_EQ(status, c.base != 0 ? STATUS_SUCCESS : STATUS_MAP_FAILED) << c.what;
    // A read and a write must agree: both use the stored base, or both try again and fail alike.
    EXPECT_EQ(local_register_write(chip, 0x10, 1), status) << c.what;
    if (c.base == 0) {
      for (const std::string& access : bench.take_accesses()) {
        // rfind with position 0 matches only at the start, so this is a prefix test. A refused BAR
        // causes neither a configuration write nor a memory access.
        EXPECT_EQ(access.rfind("cfg R ", 0), 0u) << c.what << ": " << access;  // reads only
      }
    }
    // A device has six BARs, 0 to 5, so these are the nearest invalid indexes on both sides.
    EXPECT_EQ(fetch_bar_base(chip, 6), STATUS_BAD_INDEX);
    EXPECT_EQ(fetch_bar_base(chip, -1), STATUS_BAD_INDEX);
  }
}

TEST(SwitchRegisters, OffsetsFollowThePortRole) {
  HwBench bench(MACHINE);
  SwitchGroup group;
  struct Case {
    DeviceEntry* entry;
    std::uint32_t offset;
    bool port_relative;
    const char* address;
  };
  // A port adds 0x1000 times its number: port 3 turns 0x260 into 0x3260. A group endpoint adds
  // 0x10000 and a lone endpoint 0x11000, so 0x10 becomes 0x11010. An absolute offset is used as it
  // is. The last row passes the limit as 0x11FFC, although the sum 0x14FFC lies above it.
  const Case cases[] = {
      {&group.port3, 0x260, true, "0x00000000f0003260"},
      {&group.port3, 0x260, false, "0x00000000f0000260"},
      {&group.head, 0x100, true, "0x00000000f0000100"},  // the upstream port is port 0
      {&group.endpoint, 0x100, true, "0x00000000f0010100"},
      {&group.endpoint, 0x100, false, "0x00000000f0000100"},
      {&group.lone, 0x10, true, "0x00000000f1011010"},  // its own BAR 0
      {&group.lone, 0x10, false, "0x00000000f1000010"},
      {&group.port23, 0x100, true, "0x00000000f0017100"},  // the limit is checked before
      {&group.port3, 0x11FFC, true, "0x00000000f0014ffc"},
  };
  for (const Case& c : cases) {
    (void)bench.take_accesses();
    StatusCode status = 0;
    (void)switch_register_read(*c.entry, c.offset, &status, c.port_relative);
    EXPECT_EQ(status, STATUS_SUCCESS);
    // Only the last access counts, because the first use of an entry may also log the base fetch
    // and the port number lookup.
    EXPECT_EQ(bench.take_accesses().back(), std::string("mem R4 ") + c.address) << c.address;
    EXPECT_EQ(switch_register_write(*c.entry, c.offset, 0xABCD, c.port_relative), STATUS_SUCCESS);
    EXPECT_EQ(bench.take_accesses().back(), std::string("mem W4 ") + c.address + " <- 0x0000abcd");
  }
}

TEST(SwitchRegisters, ReadTheValuesOfTheGroupHeadsSpace) {
  HwBench bench(MACHINE);
  SwitchGroup group;
  // Offset 0x100 of port 3 is 0x3100 in the head's register table; the absolute read on the next
  // line gets the head's own 0x100.
  EXPECT_EQ(switch_register_read(group.port3, 0x100, nullptr, true), 0x31003100u);
  EXPECT_EQ(switch_register_read(group.port3, 0x100, nullptr, false), 0x01000100u);
  EXPECT_EQ(switch_register_read(group.endpoint, 0x100, nullptr, true), 0x10100101u);
  EXPECT_EQ(switch_register_read(group.lone, 0x10, nullptr, true), 0x11010110u);
  EXPECT_EQ(group.head.bars[0].access_base, 0xF0000000u);
  EXPECT_EQ(group.port3.bars[0].access_base, 0u);  // members use the head's base
}

TEST(SwitchRegisters, PortNumberIsReadOnceFromLinkCapabilities) {
  HwBench bench(MACHINE);
  SwitchGroup group;
  (void)switch_register_read(group.port3, 0x0, nullptr, false);  // absolute: no port needed
  // An absolute offset must not trigger the lookup. This read also stores the group's base, so the
  // log that follows starts with the capability search.
  EXPECT_EQ(group.port3.port_number, PORT_NUMBER_NOT_READ);
  (void)bench.take_accesses();

  (void)switch_register_read(group.port3, 0x0, nullptr, true);
  EXPECT_EQ(group.port3.port_number, 3);
  const Strings first = bench.take_accesses();
  EXPECT_EQ(first.front(), "cfg R 04:01.0 0x034");
  // The PCI Express capability of this port is at 0x68 and Link Capabilities is 0x0C into it,
  // hence 0x74. The port number is the top byte of that register.
  EXPECT_NE(std::find(first.begin(), first.end(), "cfg R 04:01.0 0x074"), first.end());
  (void)switch_register_read(group.port3, 0x0, nullptr, true);
  EXPECT_EQ(bench.take_accesses(), Strings{"mem R4 0x00000000f0003000"});

  // Without a PCI Express capability the port number is 0, and it stays so.
  (void)switch_register_read(group.bare_port, 0x4, nullptr, true);
  EXPECT_EQ(group.bare_port.port_number, 0);
  EXPECT_EQ(bench.take_accesses().back(), "mem R4 0x00000000f0000004");
  (void)switch_register_read(group.bare_port, 0x4, nullptr, true);
  // The 0 is stored as a real port number, distinct from the not-read marker. Otherwise each
  // access would search the capability list again.
  EXPECT_EQ(bench.take_accesses(), Strings{"mem R4 0x00000000f0000004"});
}

TEST(SwitchRegisters, RefuseLargeOffsetsAndFunctionsWithoutAGroup) {
  HwBench bench(MACHINE);
  SwitchGroup group;
  DeviceEntry& stray = add_entry(group.list, 4, 9, 0x2620, 1);  // no group head
  StatusCode status = 0;
  // 0x12000 is the first refused offset; the largest one accepted in the role test is 0x11FFC.
  EXPECT_EQ(switch_register_read(group.port3, 0x12000, &status, false), 0xFFFFFFFFu);
  EXPECT_EQ(status, STATUS_BAD_OFFSET);
  EXPECT_EQ(switch_register_write(group.port3, 0x12000, 1, true), STATUS_BAD_OFFSET);
  // Without a group head there is no BAR 0 to use. The value is all ones again, so only the status
  // tells this from a bad offset.
  EXPECT_EQ(switch_register_read(stray, 0x10, &status, false), 0xFFFFFFFFu);
  EXPECT_EQ(status, STATUS_BAD_VALUE);
  EXPECT_EQ(switch_register_write(stray, 0x10, 1, false), STATUS_BAD_VALUE);
  // Both refusals come before the base fetch and the port lookup, so even configuration space is
  // left alone.
  EXPECT_TRUE(bench.take_accesses().empty());
}

TEST(CapabilitySearch, WalksTheListAndEndsOnALoop) {
  // 02:00.0: 0x40 (ID 1) -> 0x50 (ID 5) -> 0x60 (ID 0x10); on 02:01.0 0x50 leads back to 0x40.
  HwBench bench(R"(
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x2620
config = { "0x34" = 0x40, "0x40" = 0x5001, "0x50" = 0x6005, "0x60" = 0x10 }
[[device]]
location = "02:01.0"
vendor = 0x2C6F
device = 0x2620
config = { "0x34" = 0x40, "0x40" = 0x5001, "0x50" = 0x4005 }
[[device]]
location = "04:01.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
pcie = { port_type = 6, port_number = 3 }
)");
  DeviceList list;
  DeviceEntry& chain = add_entry(list, 2, 0, 0x2620);
  DeviceEntry& loop = add_entry(list, 2, 1, 0x2620);
  DeviceEntry& port = add_entry(list, 4, 1, 0x2620, 1);
  DeviceEntry& absent = add_entry(list, 9, 0, 0x2620);
  EXPECT_EQ(find_capability(port, CAP_ID_PCI_EXPRESS), 0x68);
  // The low byte of each capability is its ID and the next byte points to the following one:
  // 0x5001 at 0x40 is ID 1 and leads to 0x50.
  EXPECT_EQ(find_capability(chain, 0x10), 0x60);
  EXPECT_EQ(find_capability(chain, 0x05), 0x50);
  EXPECT_EQ(find_capability(chain, 0x01), 0x40);
  (void)bench.take_accesses();
  // A full walk without a match costs four reads: the pointer at 0x34 and the three capabilities.
  // The 0 in the last one's next byte ends it.
  EXPECT_EQ(find_capability(chain, 0x11), 0);
  EXPECT_EQ(bench.take_accesses().size(), 4u);

  // 0x40 and 0x50 point at each other, so only a limit on the steps ends this search. The 192
  // bytes behind the header have room for 48 four-byte entries, so no proper list is cut short.
  EXPECT_EQ(find_capability(loop, 0x10), 0);
  EXPECT_EQ(bench.take_accesses().size(), 1u + 48u);  // the pointer, then 48 capabilities
  // Nothing answers at 09:00.0, and the search must give up after the pointer instead of following
  // what it read.
  EXPECT_EQ(find_capability(absent, 0x10), 0);
  EXPECT_EQ(bench.take_accesses(), Strings{"cfg R 09:00.0 0x034"});
}

}  // namespace
}  // namespace kvo::hw
