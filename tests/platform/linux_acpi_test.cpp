// SPDX-License-Identifier: MIT
// ACPI tables through the Linux backend, and the MCFG's windows.
#include <gtest/gtest.h>

#include "ecam_allocations.h"
#include "linux/acpi_tables.h"
#include "linux_fake_sysfs.h"

namespace kvo::test {
namespace {

// The table is absent at first, then read from the tree, then from a file named in the options.
// The tree's own copy is removed before the last step, so only the named file can supply the same
// bytes.
TEST(LinuxAcpi, McfgComesFromTheTreeOrTheGivenFile) {
  FakeSysfs tree;
  auto machine = tree.platform();
  EXPECT_FALSE(machine->acpi_table("MCFG").has_value());

  tree.write_mcfg({{0xE0000000}});
  const auto table = tree.platform()->acpi_table("MCFG");
  ASSERT_TRUE(table.has_value());
  // One window makes 44 + 16 = 60 bytes, and the low half of its base address stands at offset 44.
  EXPECT_EQ(table->size(), 60u);
  EXPECT_EQ(dword_at(*table, 44), 0xE0000000u);

  const auto elsewhere = tree.root() / "other-mcfg";
  std::filesystem::copy_file(tree.root() / "firmware/acpi/tables/MCFG", elsewhere);
  std::filesystem::remove(tree.root() / "firmware/acpi/tables/MCFG");
  platform::LinuxOptions options;
  options.mcfg_table = elsewhere;
  EXPECT_EQ(tree.platform(options)->acpi_table("MCFG"), table);
}

TEST(LinuxAcpi, BrokenOrStrangeTablesAreNotOffered) {
  FakeSysfs tree;
  tree.write_mcfg({{0xE0000000}});
  const auto tables = tree.root() / "firmware/acpi/tables";
  auto good = read_bytes(tables / "MCFG");
  // One machine serves all the replacements below, so each lookup has to read the file again
  // rather than return an earlier result.
  auto machine = tree.platform();
  // The table file is read-only, as the kernel makes it: replaced, not written over.
  const auto replace_mcfg = [&](const std::vector<std::uint8_t>& bytes) {
    std::filesystem::remove(tables / "MCFG");
    write_bytes(tables / "MCFG", bytes);
  };

  auto with_extra = good;
  // The file grows to 68 bytes while its length field still says 60, so the table returned must
  // equal the 60 good ones.
  with_extra.resize(good.size() + 8, 0xEE);  // bytes past the length field are cut
  replace_mcfg(with_extra);
  EXPECT_EQ(machine->acpi_table("MCFG"), good);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"shorter than its length", {good.begin(), good.end() - 1}},
      {"shorter than a header", {good.begin(), good.begin() + 20}},
      {"other signature",
       [&] {
         auto b = good;
         b[0] = 'X';
         return b;
       }()},
      {"length below a header",
       [&] {
         // Byte 4 is the low byte of the length field: 60 becomes 8, less than the 36 bytes of an
         // ACPI header, though the file itself still holds 60.
         auto b = good;
         b[4] = 8;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    replace_mcfg(c.bytes);
    EXPECT_FALSE(machine->acpi_table("MCFG").has_value()) << c.what;
  }

  write_bytes(tables / "APIC", {'A', 'P', 'I', 'C', 36, 0, 0, 0});
  // A bare header of 36 bytes is enough. Its bytes add up to 321, not a multiple of 256, so the
  // lookup does not insist on a valid checksum.
  write_bytes(tables / "APIC", [] {
    std::vector<std::uint8_t> b(36, 0);
    b[0] = 'A';
    b[1] = 'P';
    b[2] = 'I';
    b[3] = 'C';
    b[4] = 36;
    return b;
  }());
  EXPECT_TRUE(machine->acpi_table("APIC").has_value());
  // A name with a path in it, in lower case, or of three, five or no characters gives no table.
  for (const char* signature : {"../x", "mcfg", "MCF", "MCFGX", ""}) {
    EXPECT_FALSE(machine->acpi_table(signature).has_value()) << signature;
  }
}

TEST(LinuxAcpi, McfgWindowsKeepSegmentZeroAllocations) {
  FakeSysfs tree;
  tree.write_mcfg({{0xD0000000, 0, 0x3F, 1}, {0x1E0000000, 0x10, 0x1F}, {0xE0000000, 0x80, 0x7F}});
  const auto table = read_bytes(tree.root() / "firmware/acpi/tables/MCFG");
  const auto windows = platform::mcfg_allocations(table);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].base, 0x1E0000000u);
  EXPECT_EQ(windows[0].first(), 0x1E1000000u);
  EXPECT_EQ(windows[0].end(), 0x1E2000000u);
}

// A window of one bus reaches that bus's configuration space and nothing past it.
TEST(LinuxAcpi, AnMcfgWindowOfOneBusServesThatBusOnly) {
  FakeSysfs tree;
  tree.add_function("0000:05:00.0", 0x8086, 0x1000);
  tree.put_dword("0000:05:00.0", 0x100, 0xCAFEF00D);
  tree.add_function("0000:06:00.0", 0x8086, 0x1001);
  tree.write_mcfg({{0xE0000000, 5, 5}});
  const auto windows =
      platform::mcfg_allocations(read_bytes(tree.root() / "firmware/acpi/tables/MCFG"));
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].first(), 0xE0500000u);
  EXPECT_EQ(windows[0].end(), 0xE0600000u);
  auto machine = tree.platform();
  EXPECT_EQ(FakeSysfs::phys_read(*machine, 0xE0500100, 4), 0xCAFEF00Du);
  EXPECT_EQ(machine->physical_route(0xE0500100), "ecam 0000:05:00.0");
  EXPECT_EQ(machine->map_physical_window(0xE0600000), platform::NO_WINDOW);  // bus 6: not held
  EXPECT_EQ(machine->map_physical_window(0xE04FFFFC), platform::NO_WINDOW);  // bus 4
}

// Which allocation serves a bus, and what an address reaches, for MCFG tables whose windows
// overlap or whose bus ranges do: an address reaches a function only as the window deciding
// for its bus forms it, and windows that share addresses are refused whole.
TEST(EcamMap, OverlappingAllocationsTable) {
  using platform::EcamAllocation;
  struct Case {
    const char* what;
    std::vector<EcamAllocation> allocations;
    std::size_t refused;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> served;  // bus, base (0: none)
    std::vector<std::pair<std::uint64_t, int>> reached;          // address, bus (-1: none)
  };
  const Case cases[] = {
      {"bus 1 of a window at 0xDFF00000 is bus 0 of the one at 0xE0000000",
       {{0xE0000000, 0, 0, 0}, {0xDFF00000, 0, 1, 1}},
       2,
       {{0, 0}, {1, 0}},
       {{0xE0000100, -1}}},
      {"apart",
       {{0xE0000000, 0, 0, 0x3F}, {0xF0000000, 0, 0x40, 0x7F}},
       0,
       {{0x3F, 0xE0000000}, {0x40, 0xF0000000}, {0x80, 0}},
       {{0xE3F00100, 0x3F}, {0xF4000100, 0x40}, {0xF0000100, -1}}},
      {"side by side, both naming bus 0x80: the first decides",
       {{0xE0000000, 0, 0, 0xFF}, {0xE8000000, 0, 0x80, 0x80}},
       0,
       {{0x80, 0xE0000000}},
       {{0xE8000100, 0x80}, {0xF0000100, -1}}},
      {"one inside another; a third apart still loses the buses they cover",
       {{0xE0000000, 0, 0, 0xFF}, {0xE0000000, 0, 0x10, 0x10}, {0x1E0000000, 0, 0, 0}},
       2,
       {{0, 0}, {0x10, 0}},
       {{0xE0000100, -1}, {0xE1000100, -1}, {0x1E0000100, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::EcamMap map = platform::ecam_map(c.allocations);
    EXPECT_EQ(map.refused.size(), c.refused);
    EXPECT_EQ(map.windows.size() + map.refused.size(), c.allocations.size());
    EXPECT_EQ(platform::ecam_refusal_text(map).empty(), c.refused == 0);
    for (const auto& [bus, base] : c.served) {
      const EcamAllocation* window = platform::ecam_window_for_bus(map, bus);
      EXPECT_EQ(window == nullptr ? 0 : window->base, base) << int{bus};
    }
    for (const auto& [address, bus] : c.reached) {
      const auto target = platform::ecam_target(map, address);
      EXPECT_EQ(target ? int{target->bus} : -1, bus) << std::hex << address;
      if (target) {
        EXPECT_EQ(target->offset, 0x100);
      }
    }
  }
  const platform::EcamMap overlapping = platform::ecam_map(cases[0].allocations);
  EXPECT_EQ(platform::ecam_refusal_text(overlapping),
            "The MCFG allocations buses 00-00 based at 0xe0000000, buses 01-01 based at "
            "0xdff00000 overlap each other: extended configuration access is off for the buses "
            "they cover");
}

}  // namespace
}  // namespace kvo::test
