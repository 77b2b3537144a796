// SPDX-License-Identifier: MIT
// The Linux backend's warnings (what it says up front, once each), ports and clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "linux/firmware_memory.h"
#include "linux/kernel_state.h"
#include "linux_fake_sysfs.h"

namespace kvo::test {
namespace {

// Covers what the platform reports unasked: missing root rights, functions in other PCI domains
// and kernel lockdown, with silence when none of them matters. Calling warnings() hands over the
// lines and empties the list, so lines that need several checks are kept in a variable and
// searched there, and a second call shows that nothing is repeated. Other tests cover state files
// of the wrong type, ports that are switched off, and delays measured with the platform's own
// clock.
bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(LinuxWarnings, KnownConditionsAreSaidOnceAtTheStart) {
  FakeSysfs tree;
  tree.add_function("0000:00:00.0", 0x8086, 0x0D57);
  tree.add_function("0001:00:00.0", 0x8086, 0x0D57);
  // A domain can have more than four hex digits, so a name cannot be split at fixed columns.
  tree.add_function("10000:e0:00.0", 0x8086, 0x0D57);
  // The kernel lists all modes and puts the active one in brackets, so this says integrity.
  tree.write_lockdown("none [integrity] confidentiality\n");
  platform::LinuxOptions options;
  options.root = false;
  auto machine = tree.platform(options);

  const auto lines = machine->warnings();
  ASSERT_EQ(lines.size(), 3u);
  // Searching backwards from position 0 can only match at the start, so 0 means the line begins
  // with the prefix.
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("WARNING: ", 0), 0u) << line;
  EXPECT_TRUE(mentions(lines, "root"));
  EXPECT_TRUE(mentions(lines,
                       "2 PCI functions outside domain 0000 ignored (0001:00:00.0, "
                       "10000:e0:00.0)"));
  EXPECT_TRUE(mentions(lines, "locked down (integrity)"));
  EXPECT_TRUE(machine->warnings().empty());
}

TEST(LinuxWarnings, QuietWhenNothingMatters) {
  struct Case {
    const char* what;
    const char* lockdown;  // nullptr: no lockdown file
    bool root;
    bool with_device;
  } cases[] = {
      {"root, no lockdown file", nullptr, true, true},
      {"lockdown off", "[none] integrity confidentiality", true, true},
      {"not root, but no devices", nullptr, false, false},
  };
  for (const Case& c : cases) {
    FakeSysfs tree;
    if (c.with_device) tree.add_function("0000:00:00.0", 0x8086, 0x0D57);
    if (c.lockdown != nullptr) tree.write_lockdown(c.lockdown);
    platform::LinuxOptions options;
    options.root = c.root;
    EXPECT_TRUE(tree.platform(options)->warnings().empty()) << c.what;
  }
}

// Kernel state files that are FIFOs, folders or devices are not read: nothing blocks or
// throws, and they count as absent.
TEST(LinuxWarnings, StateFilesThatAreNoRegularFilesAreNotRead) {
  // Kind 0 makes FIFOs, 1 folders and 2 links to /dev/zero. Opening a FIFO to read blocks until a
  // writer comes, and /dev/zero has no end, so the type, seen through the link, has to be known
  // before the file is opened.
  for (const int kind : {0, 1, 2}) {
    FakeSysfs tree;
    tree.add_function("0000:00:00.0", 0x8086, 0x1237);
    const auto lockdown = tree.root() / "kernel/security/lockdown";
    const auto type = tree.root() / "firmware/memmap/0/type";
    std::filesystem::create_directories(lockdown.parent_path());
    std::filesystem::create_directories(type.parent_path());
    for (const auto& file : {lockdown, type}) {
      if (kind == 0) {
        ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
      } else if (kind == 1) {
        std::filesystem::create_directory(file);
      } else {
        std::filesystem::create_symlink("/dev/zero", file);
      }
    }
    EXPECT_EQ(platform::read_lockdown_mode(lockdown), "") << kind;
    // The entry without a readable type adds no range; the one counted is there without it.
    EXPECT_EQ(platform::firmware_memory(tree.root() / "firmware/memmap").size(), 1u) << kind;
    auto machine = tree.platform();
    for (const std::string& line : machine->warnings()) {
      EXPECT_EQ(line.find("locked down"), std::string::npos) << line;
    }
  }
}

TEST(LinuxPorts, OffReadAllOnesWithoutAWord) {
  FakeSysfs tree;
  auto machine = tree.platform();
  machine->io_write_32(platform::CONFIG_ADDRESS_PORT, 0x80000000);
  // All ones is also what a PCI config read gives when no device answers, so a caller sees an
  // empty bus.
  EXPECT_EQ(machine->io_read_32(platform::CONFIG_ADDRESS_PORT), 0xFFFFFFFFu);
  EXPECT_EQ(machine->io_read_32(platform::CONFIG_DATA_PORT), 0xFFFFFFFFu);
  EXPECT_TRUE(machine->warnings().empty());
}

TEST(LinuxClock, DelaysLastAtLeastTheTimeAsked) {
  FakeSysfs tree;
  auto machine = tree.platform();
  for (std::uint64_t wait : {0u, 1u, 20u, 60u}) {
    const std::uint64_t before = machine->now_us();
    machine->delay_us(wait);
    // Only the lower bound is checked, because the scheduler can make a wait longer by an amount
    // no test can foresee.
    EXPECT_GE(machine->now_us() - before, wait);
  }
}

}  // namespace
}  // namespace kvo::test
