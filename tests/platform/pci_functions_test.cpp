// SPDX-License-Identifier: MIT
// The platform's list of PCI functions with their BARs: Linux from sysfs "resource", the
// simulated machine from its BAR registers, and the trace line of the query.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "linux/bar_resources.h"
#include "linux_fake_sysfs.h"
#include "sim/sim_machine.h"

namespace kvo::platform {

void PrintTo(const BarResource& bar, std::ostream* out) {
  *out << "BAR " << int(bar.index) << " space " << int(bar.space) << " pf " << bar.prefetchable
       << std::hex << " at 0x" << bar.address << " size 0x" << bar.size;
}

namespace {

TEST(LinuxBarResources, ParsesEveryKindOfBarAndSkipsTheRest) {
  const std::string listing =
      "0x00000000fe000000 0x00000000fe0001ff 0x0000000000040200\n"   // mem32
      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"   // none
      "0x0000004000000000 0x000000400fffffff 0x000000000014220c\n"   // mem64, prefetchable
      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"   // its upper half
      "0x000000000000c000 0x000000000000c01f 0x0000000000040101\n"   // I/O
      "0x0000000000000000 0x0000000000000fff 0x0000000020040200\n"   // mem32, unassigned
      "0x00000000fe100000 0x00000000fe10ffff 0x0000000000046200\n";  // the ROM: not a BAR
  const std::vector<BarResource> expected = {
      {0, BarSpace::memory32, false, 0xFE000000, 0x200},
      {2, BarSpace::memory64, true, 0x4000000000, 0x10000000},
      {4, BarSpace::io, false, 0xC000, 0x20},
      {5, BarSpace::memory32, false, 0, 0x1000},
  };
  EXPECT_EQ(parse_bar_resources(listing), expected);
  // The listing a chip's register window is taken from: decoded memory ranges only.
  struct Line {
    const char* text;
    std::uint64_t address;  // 0: no window
    std::uint64_t size;
  } lines[] = {
      {"0xfe000000 0xfe0001ff 0x40200", 0xFE000000, 0x200},
      {"0xfe000000 0xfe0001ff 0x10040200", 0, 0},            // DISABLED
      {"0xfe000000 0xfe0001ff 0x20040200", 0, 0},            // UNSET with a start
      {"0xfe000100 0xfe0002ff 0x40200", 0xFE000100, 0x200},  // misaligned: as listed
      {"0xe000 0xe0ff 0x40101", 0, 0},                       // I/O
      {"0x1fe000000 0x1fe000fff 0x140204", 0x1FE000000, 0x1000},
  };
  for (const Line& line : lines) {
    const BarResource bar = listed_memory_bar(line.text, 0);
    EXPECT_EQ(bar.address, line.address) << line.text;
    EXPECT_EQ(bar.size, line.size) << line.text;
  }
  EXPECT_EQ(listed_memory_bar(listing, 1).address, 0u);
  // A DISABLED range is not decoded: the capture shows it unassigned, as an UNSET one.
  EXPECT_EQ(parse_bar_resources("0xfe000000 0xfe0001ff 0x10040200\n"),
            (std::vector<BarResource>{{0, BarSpace::memory32, false, 0, 0x200}}));
  EXPECT_EQ(parse_bar_resources("0xfe000000 0xfe0001ff 0x20040200\n"),
            (std::vector<BarResource>{{0, BarSpace::memory32, false, 0, 0x200}}));
  EXPECT_TRUE(parse_bar_resources("").empty());
  EXPECT_TRUE(parse_bar_resources("garbage\n0x10 0x0f 0x200\n").empty());
  // An end that wraps past 2^64 is no BAR of size 0.
  EXPECT_TRUE(parse_bar_resources("0x0 0xffffffffffffffff 0x200\n").empty());
  EXPECT_TRUE(parse_bar_resources("0x1000 0xffffffffffffffff 0x40200\n").empty());
}

TEST(LinuxBarResources, TheBackendListsEveryDomainZeroFunctionInOrder) {
  test::FakeSysfs tree;
  tree.add_function("0000:03:00.0", 0x2C6F, 0x4726);
  tree.add_function("0000:00:1f.3", 0x8086, 0x2930);
  tree.add_function("0000:00:02.0", 0x8086, 0x0412, 64);  // no resource file
  tree.add_function("0001:00:00.0", 0x8086, 0x0001);      // another domain: ignored
  tree.set_bars("0000:03:00.0", {{0, 0xFE000000, 0x200}});
  const std::vector<PciFunction> functions = tree.platform()->pci_functions();
  ASSERT_EQ(functions.size(), 3u);
  EXPECT_EQ(functions[0].devfn, 0x10);
  EXPECT_TRUE(functions[0].bars.empty());
  EXPECT_EQ(functions[1].devfn, 0xFB);
  EXPECT_EQ(functions[2].bus, 3);
  const std::vector<BarResource> bar0 = {{0, BarSpace::memory32, false, 0xFE000000, 0x200}};
  EXPECT_EQ(functions[2].bars, bar0);
}

// A function is listed under the name the kernel gives it: a second name for its folder
// with a fifth domain digit is an alias, and a folder named so alone is left out.
TEST(LinuxBarResources, AFunctionIsListedUnderTheKernelsOwnName) {
  test::FakeSysfs tree;
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  std::filesystem::create_directory_symlink("0000:02:00.0", tree.devices() / "00000:02:00.0");
  tree.add_function("00000:03:00.0", 0x2C6F, 0x4726);
  const auto machine = tree.platform();
  const std::vector<PciFunction> functions = machine->pci_functions();
  ASSERT_EQ(functions.size(), 1u);
  EXPECT_EQ(functions[0].bus, 2);
  EXPECT_EQ(machine->functions_left_out(), "1 PCI function is left out");
  EXPECT_EQ(machine->function_left_out(3, 0),
            "its folder 00000:03:00.0 is not named as the kernel names it");
  const std::vector<std::string> warnings = machine->warnings();
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "WARNING: 00000:02:00.0 is the same folder as 0000:02:00.0 under a name the "
                      "kernel would not make: the function is listed once, as 02:00.0"),
            warnings.end())
      << testing::PrintToString(warnings);
}

TEST(SimPciFunctions, ListsTheBarsAsConfigurationSpaceHoldsThem) {
  const sim::LoadResult loaded = sim::load_machine_text(R"(
[[device]]
location = "05:00.0"
vendor = 0x1234
device = 0x0001
bars = [ { size = 0x20, address = 0xC000, type = "io" },
         { size = 0x100000, address = 0x400000000, type = "mem64", prefetchable = true } ]
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
)",
                                                        "bench.toml", {});
  ASSERT_TRUE(loaded.desc) << loaded.error;
  test::TempDir dir;
  auto machine = make_tracing_platform(sim::build_machine(*loaded.desc), (dir / "trace").string());
  ASSERT_EQ(machine->bios_write_config_dword(5, 0, 0x18, 0x00000008), 0);  // BAR 2 moves up
  const std::vector<PciFunction> functions = machine->pci_functions();
  ASSERT_EQ(functions.size(), 2u);
  EXPECT_EQ(functions[0].bus, 2);  // the model's default BAR 0, unassigned
  const std::vector<BarResource> local = {{0, BarSpace::memory32, false, 0, 0x200}};
  EXPECT_EQ(functions[0].bars, local);
  const std::vector<BarResource> other = {
      {0, BarSpace::io, false, 0xC000, 0x20},
      {1, BarSpace::memory64, true, 0x800000000, 0x100000},
  };
  EXPECT_EQ(functions[1].bars, other);
  machine.reset();
  EXPECT_EQ(test::read_text(dir / "trace"),
            "cfg W 05:00.0 0x018 <- 0x00000008\npci functions -> 2\n");
}

}  // namespace
}  // namespace kvo::platform
