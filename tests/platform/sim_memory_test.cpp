// SPDX-License-Identifier: MIT
// Physical memory of the simulated machine: the ACPI structures as the ECAM discovery walks
// them, the ECAM window, BAR decode that follows the BAR, and unmapped memory.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "sim_fake_model.h"

namespace kvo::sim {
namespace {

using test::machine_from;

// Reads and writes simulated physical memory the way a client of the platform would, and checks
// what answers at each address. peek and poke map a window, make one access and release it, so no
// window stays open between checks. The ACPI helpers build on peek: find_root_pointer yields an
// address, the dword 16 bytes into it leads to the RSDT, and read_root_table collects the table
// addresses from there. The ECAM tests compare window accesses with BIOS configuration calls,
// while the BAR tests move or disable a BAR through those calls and then look at the data and at
// what the fake model recorded.
std::uint32_t peek(platform::Platform& machine, std::uint64_t address, unsigned width = 4) {
  const platform::PhysWindow window = machine.map_physical_window(address);
  const std::uint32_t value = machine.window_read(window, width);
  machine.release_physical_window(window);
  return value;
}

void poke(platform::Platform& machine, std::uint64_t address, std::uint32_t value,
          unsigned width = 4) {
  const platform::PhysWindow window = machine.map_physical_window(address);
  machine.window_write(window, value, width);
  machine.release_physical_window(window);
}

// Copies the characters as they lie in memory, so the result compares directly with a dword read
// from a table. It takes exactly four bytes, which is why "RSD " needs its trailing space.
std::uint32_t signature(const char* text) {
  std::uint32_t value = 0;
  std::memcpy(&value, text, 4);
  return value;
}

// The root pointer search: 16-byte steps through the BIOS area.
std::optional<std::uint64_t> find_root_pointer(platform::Platform& machine) {
  // The bound is inclusive because 0xFFFF0 is itself a candidate. The eight-character signature is
  // compared as two dwords.
  for (std::uint64_t address = 0xE0000; address <= 0xFFFF0; address += 16) {
    if (peek(machine, address) == signature("RSD ") &&
        peek(machine, address + 4) == signature("PTR ")) {
      return address;
    }
  }
  return std::nullopt;
}

// Bytes of a table sum to 0.
bool checksum_holds(platform::Platform& machine, std::uint64_t address, std::uint32_t length) {
  unsigned sum = 0;
  // Byte reads make this work for a length that is no multiple of 4, and keep it from touching
  // memory past the table.
  for (std::uint32_t i = 0; i < length; ++i) sum += peek(machine, address + i, 1);
  return (sum & 0xFF) == 0;
}

// The length is what the table claims, which need not match what it holds. Entries are widened to
// 64 bits so that RSDT and XSDT share this type.
struct RootTable {
  std::uint64_t address;
  std::uint32_t length;
  std::vector<std::uint64_t> entries;
};

// Takes the length from offset 4 and the entries from offset 36, behind the standard table header.
// entry_size is 4 for an RSDT and 8 for an XSDT. A length of 48 with 4-byte entries gives offsets
// 36, 40 and 44, so three entries; an entry that does not fit whole is left out, and a length
// below 36 gives none.
RootTable read_root_table(platform::Platform& machine, std::uint64_t address, unsigned entry_size) {
  RootTable table{address, peek(machine, address + 4), {}};
  for (std::uint32_t at = 36; at + entry_size <= table.length; at += entry_size) {
    std::uint64_t entry = peek(machine, address + at);
    // A window read returns at most 32 bits, so an XSDT entry is put together from two reads, low
    // half first.
    if (entry_size == 8) entry |= static_cast<std::uint64_t>(peek(machine, address + at + 4)) << 32;
    table.entries.push_back(entry);
  }
  return table;
}

std::string acpi_machine(const std::string& keys) {
  return "[acpi]\n" + keys + "\n";
}

TEST(SimAcpi, RootPointerRsdtAndMcfgAsDiscoveryReadsThem) {
  auto machine =
      machine_from(acpi_machine("rsdp = 0xF6A20\nmcfg_base = 0xE0000000\nother_tables = 2"));
  const auto pointer = find_root_pointer(*machine);
  ASSERT_EQ(pointer, 0xF6A20u);
  EXPECT_TRUE(checksum_holds(*machine, *pointer, 20));
  // The revision is byte 15, the top byte of the dword at offset 12.
  EXPECT_EQ(peek(*machine, *pointer + 12) >> 24, 0u);  // revision 0: no XSDT

  const std::uint32_t rsdt_address = peek(*machine, *pointer + 16);
  // Unmapped memory reads 0xFFFFFFFF, so this catches a pointer field that nothing answered for.
  EXPECT_LT(rsdt_address, 0xFFFFFFF0u);
  const RootTable rsdt = read_root_table(*machine, rsdt_address, 4);
  EXPECT_EQ(peek(*machine, rsdt_address), signature("RSDT"));
  EXPECT_EQ(rsdt.length, 36u + 3 * 4);
  EXPECT_TRUE(checksum_holds(*machine, rsdt_address, rsdt.length));
  ASSERT_EQ(rsdt.entries.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    // The other tables come first and the MCFG last, so a reader has to go through the whole list
    // to find it.
    EXPECT_NE(peek(*machine, rsdt.entries[i]), signature("MCFG")) << "dummy table " << i;
    EXPECT_EQ(peek(*machine, rsdt.entries[i] + 4), 36u) << "dummy table " << i;
  }
  const std::uint64_t mcfg = rsdt.entries[2];
  EXPECT_EQ(peek(*machine, mcfg), signature("MCFG"));
  // The 36-byte header, 8 reserved bytes and one 16-byte allocation entry, which starts at offset
  // 44.
  EXPECT_EQ(peek(*machine, mcfg + 4), 60u);
  EXPECT_TRUE(checksum_holds(*machine, mcfg, 60));
  EXPECT_EQ(peek(*machine, mcfg + 44), 0xE0000000u);  // base, low half
  EXPECT_EQ(peek(*machine, mcfg + 48), 0u);           // base, high half
  EXPECT_EQ(peek(*machine, mcfg + 52, 2), 0u);        // segment group
  EXPECT_EQ(peek(*machine, mcfg + 54, 1), 0u);        // start bus
  EXPECT_EQ(peek(*machine, mcfg + 55, 1), 255u);      // end bus

  poke(*machine, mcfg + 44, 0);  // the tables are read only
  EXPECT_EQ(peek(*machine, mcfg + 44), 0xE0000000u);
}

TEST(SimAcpi, XsdtOnlyListsTheMcfgOutsideTheRsdt) {
  auto machine =
      machine_from(acpi_machine("mcfg_base = 0xE0000000\nother_tables = 1\nxsdt_only = true"));
  const auto pointer = find_root_pointer(*machine);
  // Without an rsdp key the root pointer sits at 0xF0000.
  ASSERT_EQ(pointer, 0xF0000u);
  EXPECT_EQ(peek(*machine, *pointer + 12) >> 24, 2u);  // revision 2
  EXPECT_EQ(peek(*machine, *pointer + 20), 36u);       // length of the root pointer
  // The revision 2 pointer is 36 bytes long, and its extended checksum covers all of them.
  EXPECT_TRUE(checksum_holds(*machine, *pointer, 36));

  const RootTable rsdt = read_root_table(*machine, peek(*machine, *pointer + 16), 4);
  ASSERT_EQ(rsdt.entries.size(), 1u);
  EXPECT_NE(peek(*machine, rsdt.entries[0]), signature("MCFG"));

  const std::uint64_t xsdt_address =
      peek(*machine, *pointer + 24) | static_cast<std::uint64_t>(peek(*machine, *pointer + 28))
                                          << 32;
  EXPECT_EQ(peek(*machine, xsdt_address), signature("XSDT"));
  const RootTable xsdt = read_root_table(*machine, xsdt_address, 8);
  EXPECT_TRUE(checksum_holds(*machine, xsdt_address, xsdt.length));
  ASSERT_EQ(xsdt.entries.size(), 2u);
  EXPECT_EQ(xsdt.entries[0], rsdt.entries[0]);
  EXPECT_EQ(peek(*machine, xsdt.entries[1]), signature("MCFG"));
}

TEST(SimAcpi, RootTableVariants) {
  {  // no MCFG: the RSDT lists only the other tables
    auto machine = machine_from(acpi_machine("other_tables = 20"));
    // The pointer is at its default place here, so no search is needed; offset 16 holds the RSDT
    // address.
    const RootTable rsdt = read_root_table(*machine, peek(*machine, 0xF0000 + 16), 4);
    EXPECT_EQ(rsdt.length, 36u + 20 * 4);
    for (const std::uint64_t entry : rsdt.entries)
      EXPECT_NE(peek(*machine, entry), signature("MCFG"));
  }
  {  // a length field that lies
    auto machine = machine_from(acpi_machine("mcfg_base = 0xE0000000\nrsdt_length = 17"));
    // Read directly and not through read_root_table: the machine hands out the configured length
    // as it is, without correcting it.
    EXPECT_EQ(peek(*machine, peek(*machine, 0xF0000 + 16) + 4), 17u);
  }
  {  // a window above 4 GiB: the MCFG carries both halves
    auto machine = machine_from(acpi_machine("mcfg_base = 0x1E0000000"));
    const RootTable rsdt = read_root_table(*machine, peek(*machine, 0xF0000 + 16), 4);
    ASSERT_EQ(rsdt.entries.size(), 1u);
    // 0x1E0000000 splits into a low half of 0xE0000000 and a high half of 1.
    EXPECT_EQ(peek(*machine, rsdt.entries[0] + 44), 0xE0000000u);
    EXPECT_EQ(peek(*machine, rsdt.entries[0] + 48), 1u);
  }
}

TEST(SimAcpi, RootPointerAtTheLastCandidateAndNoneWithoutAcpi) {
  auto last = machine_from(acpi_machine("rsdp = 0xFFFF0\nmcfg_base = 0xE0000000"));
  ASSERT_EQ(find_root_pointer(*last), 0xFFFF0u);
  // 0xFFFF0 + 16 is 0x100000, so the RSDT address field must be readable beyond the last address
  // the search visits.
  const std::uint32_t rsdt_address = peek(*last, 0x100000);  // the pointer runs past the area
  EXPECT_EQ(peek(*last, rsdt_address), signature("RSDT"));

  auto outside = machine_from(acpi_machine("rsdp = 0xD0000"));
  // 0xD0000 lies below the first searched address, 0xE0000. The next check shows that the pointer
  // does exist there.
  EXPECT_FALSE(find_root_pointer(*outside));
  EXPECT_EQ(peek(*outside, 0xD0000), signature("RSD "));

  auto none = machine_from("");
  EXPECT_FALSE(find_root_pointer(*none));
  EXPECT_EQ(peek(*none, 0xF0000), 0u);  // the BIOS area is there, empty
  EXPECT_FALSE(none->acpi_table("MCFG"));
}

constexpr const char* ECAM_MACHINE = R"(
[acpi]
mcfg_base = 0xE0000000
[[device]]
location = "02:03.1"
vendor = 0x2C6F
device = 0x2350
config = { "0x40" = 0x44332211, "0x100" = 0x0001000B, "0xFFC" = 0xDEADBEEF }
)";

// ECAM gives each function 4 KiB, at bus << 20 | slot << 15 | function << 12. For 02:03.1 that is
// 0x200000 + 0x18000 + 0x1000 = 0x219000.
constexpr std::uint64_t FUNCTION_02_03_1 = 0xE0000000 + 0x219000;

TEST(SimEcam, ServesTheConfigurationSpacesAtEveryWidth) {
  auto machine = machine_from(ECAM_MACHINE);
  EXPECT_EQ(peek(*machine, FUNCTION_02_03_1), 0x23502C6Fu);
  EXPECT_EQ(peek(*machine, FUNCTION_02_03_1 + 0x100), 0x0001000Bu);  // 0xE0000000 + 0x219100
  EXPECT_EQ(peek(*machine, FUNCTION_02_03_1 + 0xFFC), 0xDEADBEEFu);
  // The dword 0x44332211 is stored low byte first as 11 22 33 44, so offset 0x42 gives 0x4433 and
  // offset 0x41 gives 0x22.
  EXPECT_EQ(peek(*machine, FUNCTION_02_03_1 + 0x42, 2), 0x4433u);
  EXPECT_EQ(peek(*machine, FUNCTION_02_03_1 + 0x41, 1), 0x22u);

  poke(*machine, FUNCTION_02_03_1 + 0x42, 0xBBAA, 2);
  poke(*machine, FUNCTION_02_03_1 + 0x40, 0xCC, 1);
  std::uint32_t value = 0;
  // Both paths must show the same registers. The word write turns 0x44332211 into 0xBBAA2211 and
  // the byte write makes it 0xBBAA22CC. 0x19 is slot 3, function 1.
  ASSERT_EQ(machine->bios_read_config_dword(2, 0x19, 0x40, value), platform::BIOS_SUCCESSFUL);
  EXPECT_EQ(value, 0xBBAA22CCu);
  poke(*machine, FUNCTION_02_03_1 + 0x100, 0x12345678);
  EXPECT_EQ(peek(*machine, FUNCTION_02_03_1 + 0x100), 0x12345678u);
  EXPECT_EQ(machine->bios_read_config_dword(2, 0x19, 0x100, value),
            platform::BIOS_BAD_REGISTER_NUMBER);  // the extended space is ECAM only
}

TEST(SimEcam, AbsentFunctionsAndDwordCrossingAccessesReadAllOnes) {
  auto machine = machine_from(ECAM_MACHINE);
  EXPECT_EQ(peek(*machine, 0xE0000000 + 0x218000), 0xFFFFFFFFu);  // 02:03.0 is absent
  EXPECT_EQ(peek(*machine, 0xE0000000 + 0xFF00000, 2), 0xFFFFu);  // bus 255
  // Four bytes from 0x42 run to 0x45 and so cross the dword boundary at 0x44.
  EXPECT_EQ(peek(*machine, FUNCTION_02_03_1 + 0x42, 4), 0xFFFFFFFFu);
  // Crosses the same boundary, so the whole write is dropped, including the byte at 0x43 that lies
  // inside the register.
  poke(*machine, FUNCTION_02_03_1 + 0x43, 0, 2);
  EXPECT_EQ(peek(*machine, FUNCTION_02_03_1 + 0x40), 0x44332211u);
  // 256 buses of 1 MiB each make the window 0x10000000 bytes long.
  EXPECT_EQ(peek(*machine, 0xF0000000), 0xFFFFFFFFu);  // just past the window
}

// Three devices with models: a 32-bit BAR, a 64-bit BAR above 4 GiB, and no BAR listed. The tests
// index models.made in this order.
constexpr const char* BAR_MACHINE = R"(
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
bars = [ { size = 0x200, address = 0xFE000000 } ]
[[device]]
location = "02:01.0"
vendor = 0x2C6F
device = 0x2614
model = "switch"
bars = [ { size = 0x40000, address = 0x3_0000_0000, type = "mem64" } ]
[[device]]
location = "02:02.0"
vendor = 0x2C6F
device = 0x4712
model = "local-bus"
)";

TEST(SimBarDecode, FollowsTheBarAsConfigurationSpaceHoldsIt) {
  test::FakeModels models;
  auto machine = machine_from(BAR_MACHINE, models.factory());
  ASSERT_EQ(models.made.size(), 3u);
  test::FakeModel& chip = *models.made[0];

  // The fake model answers 0xAB000000 plus the offset, so the value read shows which offset
  // reached it.
  EXPECT_EQ(peek(*machine, 0xFE00006C), 0xAB00006Cu);
  EXPECT_EQ(chip.last_width, 4u);
  EXPECT_EQ(peek(*machine, 0xFE000075, 1), 0x75u);  // narrow: the model's value cut to width
  poke(*machine, 0xFE000070, 0x12000000);
  EXPECT_EQ(chip.last_offset, 0x70u);
  EXPECT_EQ(chip.last_written, 0x12000000u);

  ASSERT_EQ(machine->bios_write_config_dword(2, 0x00, 0x10, 0xFD000000), 0);
  EXPECT_EQ(peek(*machine, 0xFE00006C), 0xFFFFFFFFu);  // the old place decodes nothing
  EXPECT_EQ(peek(*machine, 0xFD00006C), 0xAB00006Cu);
  // The access starts inside the BAR, but 0x1FE + 4 = 0x202 exceeds its size of 0x200.
  EXPECT_EQ(peek(*machine, 0xFD0001FE, 4), 0xFFFFFFFFu);  // runs past the BAR's end

  ASSERT_EQ(machine->bios_write_config_dword(2, 0x00, 0x10, 0), 0);
  // A marker that a decoded read would overwrite with 0x6C. It shows that the model was not asked
  // at all, which the all-ones value alone would not prove.
  chip.last_offset = 0xFFFFFFFF;
  EXPECT_EQ(peek(*machine, 0x6C), 0xFFFFFFFFu);  // address 0 decodes nothing
  EXPECT_EQ(chip.last_offset, 0xFFFFFFFFu);
}

TEST(SimBarDecode, SixtyFourBitBarsAndTheModelsDefaultBar) {
  test::FakeModels models;
  auto machine = machine_from(BAR_MACHINE, models.factory());
  EXPECT_EQ(peek(*machine, 0x300000000 + 0x260), 0xAB000260u);
  EXPECT_EQ(models.made[1]->last_offset, 0x260u);

  // 02:02.0 lists no BARs: BAR 0 of the model's size, unassigned.
  std::uint32_t bar = 0;
  ASSERT_EQ(machine->bios_read_config_dword(2, 0x10, 0x10, bar), 0);
  EXPECT_EQ(bar, 0u);
  // The usual BAR sizing: write all ones and read back which address bits stick. 0xFFFFFE00 means
  // 0x200 bytes.
  ASSERT_EQ(machine->bios_write_config_dword(2, 0x10, 0x10, 0xFFFFFFFF), 0);
  ASSERT_EQ(machine->bios_read_config_dword(2, 0x10, 0x10, bar), 0);
  EXPECT_EQ(bar, 0xFFFFFE00u);
  ASSERT_EQ(machine->bios_write_config_dword(2, 0x10, 0x10, 0xFC000000), 0);
  EXPECT_EQ(peek(*machine, 0xFC000004), 0xFFFFFFFFu);  // firmware left its decoding off
  // Bit 1 of the command register turns memory decoding on. The address written before it is kept
  // and takes effect now.
  ASSERT_EQ(machine->bios_write_config_dword(2, 0x10, 0x04, 0x2), 0);
  EXPECT_EQ(peek(*machine, 0xFC000004), 0xAB000004u);
  EXPECT_EQ(models.made[2]->last_offset, 4u);
}

TEST(SimBarDecode, MemoryBarsDecodeOnlyWhileTheCommandRegisterSaysSo) {
  test::FakeModels models;
  auto machine = machine_from(std::string(BAR_MACHINE) + R"(
[[device]]
location = "02:03.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
bars = [ { size = 0x200, address = 0xFB000000 }, { size = 0x100, address = 0xE000, type = "io" } ]
[[device]]
location = "02:04.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
bars = [ { size = 0x200, address = 0xFA000000 } ]
config = { "0x04" = 0x00100000 }
)",
                              models.factory());
  // devfn is slot << 3, so these are slots 0, 2, 3 and 4. An assigned memory BAR leaves 0x2,
  // memory plus I/O leaves 0x3 and no assigned BAR leaves 0. Slot 4 has an assigned BAR, but its
  // preset for register 0x04 wins and keeps the command at 0.
  struct Case {
    std::uint8_t devfn;
    std::uint32_t command;  // as firmware leaves it
  } cases[] = {{0x00, 0x2}, {0x10, 0x0}, {0x18, 0x3}, {0x20, 0x0}};
  for (const Case& c : cases) {
    std::uint32_t command = 0;
    ASSERT_EQ(machine->bios_read_config_dword(2, c.devfn, 0x04, command), 0);
    // The upper half of this dword is the status register, where the preset 0x00100000 has its
    // bit. int{} prints devfn as a number and not as a character.
    EXPECT_EQ(command & 0xFFFF, c.command) << int{c.devfn};
  }
  EXPECT_EQ(peek(*machine, 0xFA00006C), 0xFFFFFFFFu);  // the preset leaves decoding off
  poke(*machine, 0xFA000070, 0x12000000);
  EXPECT_NE(models.made[4]->last_written, 0x12000000u);  // dropped
  ASSERT_EQ(machine->bios_write_config_dword(2, 0x20, 0x04, 0x2), 0);
  EXPECT_EQ(peek(*machine, 0xFA00006C), 0xAB00006Cu);
  ASSERT_EQ(machine->bios_write_config_dword(2, 0x00, 0x04, 0x0), 0);
  EXPECT_EQ(peek(*machine, 0xFE00006C), 0xFFFFFFFFu);  // turned off
}

TEST(SimMemory, UnmappedReadsAllOnesAtItsWidthAndReleasedWindowsDecodeNothing) {
  auto machine = machine_from(BAR_MACHINE);  // no models: BARs decode nothing either
  EXPECT_EQ(peek(*machine, 0x12345678, 1), 0xFFu);
  EXPECT_EQ(peek(*machine, 0x12345678, 2), 0xFFFFu);
  EXPECT_EQ(peek(*machine, 0x12345678, 4), 0xFFFFFFFFu);
  EXPECT_EQ(peek(*machine, 0xFE00006C), 0xFFFFFFFFu);
  poke(*machine, 0x12345678, 0);
  EXPECT_EQ(peek(*machine, 0x12345678), 0xFFFFFFFFu);

  // The BIOS area reads 0 while the window is open, so the all ones after the release can only
  // come from the closed window.
  const platform::PhysWindow window = machine->map_physical_window(0xF0000);
  EXPECT_EQ(machine->window_read(window, 4), 0u);
  machine->release_physical_window(window);
  EXPECT_EQ(machine->window_read(window, 4), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace kvo::sim
