// SPDX-License-Identifier: MIT
// A function pulled out, or replaced by another device, after the scan read it.
#include <gtest/gtest.h>

#include "linux_fake_sysfs.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

// Builds a tree with one function, lets the platform read that function's ID dword, changes the
// tree behind the platform's back and then asks function_lost about it. The answer compares the
// IDs seen by the earlier read with what the tree holds now, so the read has to come before the
// change. No value means the function still shows the same IDs, or that there was no earlier read
// to compare with.
const std::string CHIP = "0000:02:00.0";
constexpr std::uint8_t CHIP_BUS = 2;
constexpr std::uint8_t CHIP_DEVFN = 0;

TEST(LinuxFunctionLost, AFunctionGoneOrReplacedSinceTheScanIsSaidSo) {
  struct Case {
    const char* what;
    void (*change)(FakeSysfs&);
    const char* line;  // empty: still there
  };
  // An ID dword holds the vendor in its low half and the device in its high half, so 0x12348086 is
  // reported as 8086:1234.
  const Case cases[] = {
      {"unchanged", [](FakeSysfs&) {}, ""},
      {"removed", [](FakeSysfs& tree) { fs::rename(tree.devices() / CHIP, tree.root() / "gone"); },
       "ERROR: 02:00.0 is no longer the device the scan found (2c6f:4726, now gone): what was "
       "read from it is void"},
      {"replaced by another directory",
       [](FakeSysfs& tree) {
         // The old directory moves away with its config file, and a new one takes the same path.
         // The line expected is "now gone", not the new IDs, unlike a change made inside the same
         // file.
         fs::rename(tree.devices() / CHIP, tree.root() / "old");
         tree.add_function(CHIP, 0x8086, 0x1234);
       },
       "ERROR: 02:00.0 is no longer the device the scan found (2c6f:4726, now gone): what was "
       "read from it is void"},
      {"other IDs in place", [](FakeSysfs& tree) { tree.put_dword(CHIP, 0, 0x12348086); },
       "ERROR: 02:00.0 is no longer the device the scan found (2c6f:4726, now 8086:1234): what "
       "was read from it is void"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSysfs tree;
    tree.add_function(CHIP, 0x2C6F, 0x4726);
    auto machine = tree.platform();
    std::uint32_t ids = 0;
    ASSERT_EQ(machine->bios_read_config_dword(CHIP_BUS, CHIP_DEVFN, 0, ids), 0);
    c.change(tree);
    EXPECT_EQ(machine->function_lost(CHIP_BUS, CHIP_DEVFN).value_or(""), c.line);
  }
}

TEST(LinuxFunctionLost, AFunctionNeverReadOrNotListedIsNotLost) {
  FakeSysfs tree;
  tree.add_function(CHIP, 0x2C6F, 0x4726);
  auto machine = tree.platform();
  EXPECT_FALSE(machine->function_lost(CHIP_BUS, CHIP_DEVFN));  // nothing was read from it
  EXPECT_FALSE(machine->function_lost(9, 0));                  // the scan found nothing there
}

}  // namespace
}  // namespace kvo::test
