// SPDX-License-Identifier: MIT
// The Linux backend's configuration path on a fake sysfs tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "linux_fake_sysfs.h"
#include "platform.h"

namespace kvo::test {
namespace {

using platform::BIOS_BAD_REGISTER_NUMBER;
using platform::BIOS_FUNC_NOT_SUPPORTED;
using platform::BIOS_SUCCESSFUL;

// Packs the slot into the upper five bits and the function into the lower three, so devfn(31, 7)
// is 0xFF. Slots above 31 lose their top bits in the cast: devfn(32, 0) would be 0 again.
constexpr std::uint8_t devfn(unsigned slot, unsigned function) {
  return static_cast<std::uint8_t>(slot << 3 | function);
}

TEST(LinuxConfig, ReadsListedFunctionsAndAllOnesForAbsentOnes) {
  FakeSysfs tree;
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  tree.add_function("0000:05:1f.7", 0x2C6F, 0x2620, 256);
  // 0xFC is the last dword of a 256-byte configuration file, so the read in the table below covers
  // its upper edge.
  tree.put_dword("0000:05:1f.7", 0xFC, 0xA5A5F00D);
  auto machine = tree.platform();

  struct Case {
    std::uint8_t bus, devfn;
    std::uint16_t reg;
    std::uint32_t expected;
  } cases[] = {
      {0x02, devfn(0, 0), 0x00, 0x47262C6F},
      {0x05, devfn(31, 7), 0x00, 0x26202C6F},
      {0x05, devfn(31, 7), 0xFC, 0xA5A5F00D},
      {0x02, devfn(0, 1), 0x00, 0xFFFFFFFF},  // absent: all ones, success
      {0x03, devfn(0, 0), 0x00, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    // Starts at 0 so that the all ones expected for an absent function must have been stored by
    // the call.
    std::uint32_t value = 0;
    EXPECT_EQ(machine->bios_read_config_dword(c.bus, c.devfn, c.reg, value), BIOS_SUCCESSFUL);
    EXPECT_EQ(value, c.expected) << std::hex << int{c.bus} << ":" << int{c.devfn} << " " << c.reg;
  }
}

TEST(LinuxConfig, BadRegistersGive0x87OnBothPaths) {
  FakeSysfs tree;
  tree.add_function("0000:00:00.0", 0x8086, 0x1234);
  auto machine = tree.platform();
  // The first four are not multiples of 4; 0x100 and 0xFFC are, but lie past the 256 bytes that
  // these calls can address.
  for (std::uint16_t reg : {0x01, 0x02, 0x03, 0xFE, 0x100, 0xFFC}) {
    std::uint32_t value = 0x11111111;
    EXPECT_EQ(machine->bios_read_config_dword(0, 0, reg, value), BIOS_BAD_REGISTER_NUMBER) << reg;
    EXPECT_EQ(machine->bios_write_config_dword(0, 0, reg, 0), BIOS_BAD_REGISTER_NUMBER) << reg;
    // Bus 9 has no function, yet the result is the register error and not all ones with success:
    // the register is checked before the function is looked up.
    EXPECT_EQ(machine->bios_read_config_dword(9, 0, reg, value), BIOS_BAD_REGISTER_NUMBER) << reg;
  }
}

TEST(LinuxConfig, ShortConfigFileFailsBeyondWhatItShows) {
  FakeSysfs tree;  // what a user without root sees: 64 bytes
  // With 64 bytes, the dword at 0x3C is the last one that can be read and 0x40 is the first that
  // cannot.
  tree.add_function("0000:01:00.0", 0x2C6F, 0x2350, 64);
  tree.put_dword("0000:01:00.0", 0x3C, 0x0000010B);
  auto machine = tree.platform();
  std::uint32_t value = 0;
  EXPECT_EQ(machine->bios_read_config_dword(1, 0, 0x3C, value), BIOS_SUCCESSFUL);
  EXPECT_EQ(value, 0x0000010Bu);
  EXPECT_EQ(machine->bios_read_config_dword(1, 0, 0x40, value), BIOS_FUNC_NOT_SUPPORTED);
  // The failed read has to overwrite the 0x10B left by the read before it, so a caller that
  // ignores the status does not take an old value for a new one.
  EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST(LinuxConfig, WritesReachTheFunctionsFileOnly) {
  FakeSysfs tree;
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  tree.add_function("0000:02:00.1", 0x2C6F, 0x4726);
  auto machine = tree.platform();
  // Functions 0 and 1 share bus and slot, so a write that lost the function bits would land in the
  // neighbour's file. The result is checked in the file first and then through the backend.
  EXPECT_EQ(machine->bios_write_config_dword(2, devfn(0, 1), 0x54, 0x00005001), BIOS_SUCCESSFUL);
  EXPECT_EQ(tree.config_dword("0000:02:00.1", 0x54), 0x00005001u);
  EXPECT_EQ(tree.config_dword("0000:02:00.0", 0x54), 0u);
  std::uint32_t value = 0;
  EXPECT_EQ(machine->bios_read_config_dword(2, devfn(0, 1), 0x54, value), BIOS_SUCCESSFUL);
  EXPECT_EQ(value, 0x00005001u);

  // An absent function takes the write without effect, as a bus would.
  EXPECT_EQ(machine->bios_write_config_dword(7, 0, 0x54, 1), BIOS_SUCCESSFUL);
  EXPECT_FALSE(std::filesystem::exists(tree.devices() / "0000:07:00.0"));
}

TEST(LinuxConfig, ListsTheDirectoryOnceAndKeepsDescriptors) {
  FakeSysfs tree;
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  auto machine = tree.platform();
  std::uint32_t value = 0;
  // This first read makes the backend list the directory and open the file, so it has to come
  // before the changes to the tree.
  ASSERT_EQ(machine->bios_read_config_dword(2, 0, 0, value), BIOS_SUCCESSFUL);

  // A function that appears later is not seen; a file removed after its first use is
  // still read through the kept descriptor.
  tree.add_function("0000:03:00.0", 0x2C6F, 0x2620);
  // On Linux a removed file stays readable through a descriptor that is still open, which is why
  // the later read of bus 2 can return the IDs.
  std::filesystem::remove(tree.devices() / "0000:02:00.0" / "config");
  EXPECT_EQ(machine->bios_read_config_dword(3, 0, 0, value), BIOS_SUCCESSFUL);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(machine->bios_read_config_dword(2, 0, 0, value), BIOS_SUCCESSFUL);
  EXPECT_EQ(value, 0x47262C6Fu);
}

TEST(LinuxConfig, OnlyWellFormedDomainZeroNamesAreFunctions) {
  FakeSysfs tree;
  tree.add_function("0000:00:00.0", 0x1111, 0x0001);
  tree.add_function("10000:00:01.0", 0x2222, 0x0002);  // a domain of five digits
  tree.add_function("0001:00:02.0", 0x3333, 0x0003);
  // Packed into a byte without a range check, slot 32 would become 0 and collide with the valid
  // 00.0. In the same way 03.8 would become 03.0, since 3 << 3 | 8 is still 24.
  tree.add_function("0000:00:20.0", 0x4444, 0x0004);  // slot 32
  tree.add_function("0000:00:03.8", 0x5555, 0x0005);  // function 8
  tree.add_function("000:00:04.0", 0x6666, 0x0006);   // three-digit domain
  tree.add_function("0000:00:05.0x", 0x7777, 0x0007);
  auto machine = tree.platform();
  // Reads all 256 positions of bus 0, so a malformed name that was accepted shows up wherever its
  // digits put it. Only 00.0 may answer, with device 0x0001 above vendor 0x1111.
  for (unsigned slot = 0; slot < 32; ++slot) {
    for (unsigned function = 0; function < 8; ++function) {
      std::uint32_t value = 0;
      ASSERT_EQ(machine->bios_read_config_dword(0, devfn(slot, function), 0, value),
                BIOS_SUCCESSFUL);
      EXPECT_EQ(value, slot == 0 && function == 0 ? 0x00011111u : 0xFFFFFFFFu)
          << slot << "." << function;
    }
  }
}

TEST(LinuxConfig, UnreadableConfigFailsAtOnceAndNamesTheFunction) {
  struct Case {
    const char* what;
    // Gets the config paths of the function under test and of an intact one. The lambdas capture
    // nothing, which is what lets them convert to this plain function pointer.
    void (*spoil)(const std::filesystem::path& config, const std::filesystem::path& other);
    const char* reason;
  } cases[] = {
      {"missing", [](const auto& config, const auto&) { std::filesystem::remove(config); },
       "No such file or directory"},
      {"a FIFO (never opened to block)",
       [](const auto& config, const auto&) {
         // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
         // backend that opened it that way would hang the test.
         std::filesystem::remove(config);
         ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
       },
       "not a regular file"},
      {"a link to another function's config",
       [](const auto& config, const auto& other) {
         std::filesystem::remove(config);
         // The target is a valid config file, so following the link would give another function's
         // IDs and send writes to that function. The expected reason is the system's text for
         // ELOOP, which an open that refuses links returns.
         std::filesystem::create_symlink(other, config);
       },
       "Too many levels of symbolic links"},
      {"a directory",
       [](const auto& config, const auto&) {
         std::filesystem::remove(config);
         std::filesystem::create_directory(config);
       },
       "not a regular file"},
      {"cut short before the IDs",
       [](const auto& config, const auto&) {
         // Holds the vendor ID 0x2C6F in little-endian order and stops before the device ID.
         write_bytes(config, {0x6F, 0x2C});
       },
       "the file ends before its IDs"},
  };
  for (const Case& c : cases) {
    FakeSysfs tree;
    const auto dir = tree.add_function("0000:04:00.0", 0x2C6F, 0x3816);
    const auto other = tree.add_function("0000:05:00.0", 0x8086, 0x1234);
    c.spoil(dir / "config", other / "config");
    // Taken after the spoiling and before the first access, so the comparison below shows whether
    // the backend's write reached the other function's file.
    const auto before = read_bytes(other / "config");
    auto machine = tree.platform();
    (void)machine->warnings();
    std::uint32_t value = 0;
    EXPECT_EQ(machine->bios_read_config_dword(4, 0, 0, value), BIOS_FUNC_NOT_SUPPORTED) << c.what;
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(machine->bios_write_config_dword(4, 0, 0x54, 0), BIOS_FUNC_NOT_SUPPORTED);
    EXPECT_EQ(read_bytes(other / "config"), before) << c.what;
    // Both the read and the write have failed by now, but the function is reported once.
    const auto lines = machine->warnings();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    // A search with rfind at position 0 succeeds only at the start of the line, so this tests a
    // prefix.
    EXPECT_EQ(lines[0].rfind("WARNING: The configuration space of 04:00.0 cannot be read (", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("so the device numbers after it shift"), std::string::npos);
  }
}

TEST(LinuxConfig, DeviceSwappedAfterTheScanTakesNoWrite) {
  struct Case {
    const char* what;
    void (*swap)(FakeSysfs& tree, const std::filesystem::path& dir);
  } cases[] = {
      {"removed",
       [](FakeSysfs&, const std::filesystem::path& dir) { std::filesystem::remove_all(dir); }},
      {"another device in its place",
       [](FakeSysfs& tree, const std::filesystem::path& dir) {
         // The old directory lives on under another name, so a descriptor opened during the scan
         // still reaches the old device's file. Checking only through that descriptor would miss
         // the exchange.
         std::filesystem::rename(dir, dir.parent_path() / "gone");
         tree.add_function("0000:02:00.0", 0x8086, 0x10D3);
         // The new device has a BAR at the same address but filled with 0x33 instead of 0x11, so
         // its contents can be told from the old one's.
         tree.set_bars("0000:02:00.0", {{0, 0xFE000000, 0x1000}}, 0x33);
       }},
      {"same directory, new IDs",
       [](FakeSysfs& tree, const std::filesystem::path&) {
         // Becomes vendor 0x8086, device 0x10D3, while the directory and its BAR file stay as they
         // are; only the IDs give the change away.
         tree.put_dword("0000:02:00.0", 0x00, 0x10D38086);
       }},
  };
  for (const Case& c : cases) {
    FakeSysfs tree;
    const auto dir = tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
    tree.set_bars("0000:02:00.0", {{0, 0xFE000000, 0x1000}}, 0x11);
    auto machine = tree.platform();
    std::uint32_t value = 0;
    // This read must come before the swap: it is what lets the backend learn the IDs 2c6f:4726
    // that later accesses are held against.
    ASSERT_EQ(machine->bios_read_config_dword(2, 0, 0, value), BIOS_SUCCESSFUL);  // the scan
    c.swap(tree, dir);
    EXPECT_EQ(machine->bios_write_config_dword(2, 0, 0x54, 0x5001), BIOS_FUNC_NOT_SUPPORTED)
        << c.what;
    // The address lies 0x6C bytes into BAR 0, which the listing still covers in the two cases
    // where a device is left, so it is the changed identity that has to prevent the mapping.
    EXPECT_EQ(machine->map_physical_window(0xFE00006C), platform::NO_WINDOW) << c.what;
    // The removed device leaves no file to compare. Of the other cases, the one whose name begins
    // with 'a' has the new device's fill of 0x33.
    if (std::filesystem::exists(tree.devices() / "0000:02:00.0" / "resource0")) {
      EXPECT_EQ(read_bytes(tree.devices() / "0000:02:00.0" / "resource0"),
                std::vector<std::uint8_t>(0x1000, c.what[0] == 'a' ? 0x33 : 0x11));
      EXPECT_NE(tree.config_dword("0000:02:00.0", 0x54), 0x5001u);
    }
    bool said = false;
    for (const std::string& line : machine->warnings()) {
      said = said ||
             line.rfind("ERROR: 02:00.0 is no longer the device the scan found (2c6f:4726", 0) == 0;
    }
    EXPECT_TRUE(said) << c.what;
  }
}

TEST(LinuxConfig, ThousandsOfFunctionsKeepOnlyAFewHundredConfigFilesOpen) {
  FakeSysfs tree;
  constexpr unsigned FUNCTIONS = 600;
  for (unsigned i = 0; i < FUNCTIONS; ++i) {
    char name[16];
    // Spreads the numbers over buses 0x10 to 0x12: 599 gives bus 0x12, slot 10, function 7, that
    // is "0000:12:0a.7". The reads below reach the same function with i % 256 = 87, which is 10 <<
    // 3 | 7.
    std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", 0x10 + i / 256, (i / 8) % 32, i % 8);
    // The device ID is the running number, so each read can prove that it reached its own
    // function's file.
    tree.add_function(name, 0x8086, static_cast<std::uint16_t>(i), 64);
  }
  auto machine = tree.platform();
  const auto open_descriptors = [] {
    // The iterator's own descriptor is counted too, but it is in both counts and cancels out in
    // the difference.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const auto before = open_descriptors();
  // The second round returns to functions whose files may have been closed to stay under the
  // limit; they must open again and give the same IDs.
  for (int round = 0; round < 2; ++round) {
    for (unsigned i = 0; i < FUNCTIONS; ++i) {
      std::uint32_t value = 0;
      ASSERT_EQ(machine->bios_read_config_dword(static_cast<std::uint8_t>(0x10 + i / 256),
                                                static_cast<std::uint8_t>(i % 256), 0, value),
                BIOS_SUCCESSFUL);
      ASSERT_EQ(value >> 16, i);
    }
  }
  EXPECT_LE(open_descriptors() - before, 256);
  EXPECT_TRUE(machine->warnings().empty());
}

TEST(LinuxConfig, ReadOnlyRefusesWritesAndLeavesTheFile) {
  FakeSysfs tree;
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  tree.put_dword("0000:02:00.0", 0x54, 0x12345678);
  platform::LinuxOptions options;
  // Only writes are refused: the read at the end must still succeed and find the value from before
  // the refused write.
  options.read_only = true;
  auto machine = tree.platform(options);
  EXPECT_EQ(machine->bios_write_config_dword(2, 0, 0x54, 0), BIOS_FUNC_NOT_SUPPORTED);
  EXPECT_EQ(tree.config_dword("0000:02:00.0", 0x54), 0x12345678u);
  std::uint32_t value = 0;
  EXPECT_EQ(machine->bios_read_config_dword(2, 0, 0x54, value), BIOS_SUCCESSFUL);
  EXPECT_EQ(value, 0x12345678u);
}

}  // namespace
}  // namespace kvo::test
