// SPDX-License-Identifier: MIT
// Capturing through the Linux backend: a fake sysfs tree with a KVO chip, and the real
// machine, read only, where no KVO chip sits.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "capture_console.h"
#include "capture_run.h"
#include "kvo_library.h"
#include "linux_fake_sysfs.h"
#include "machine_capture.h"
#include "platform.h"
#include "run_program.h"
#include "sim/sim_machine.h"
#include "test_support.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

// "BB:SS.F" of every [[device]] of a machine file, and of every function written as a comment.
std::set<std::string> captured_locations(const fs::path& machine_file) {
  std::set<std::string> found;
  const sim::LoadResult loaded = sim::load_machine_file(machine_file);
  EXPECT_TRUE(loaded.desc) << loaded.error;
  if (loaded.desc) {
    for (const sim::DeviceDescription& device : loaded.desc->devices) {
      char text[16];
      std::snprintf(text, sizeof text, "%02x:%02x.%x", device.location.bus, device.location.slot,
                    device.location.function);
      found.insert(text);
    }
  }
  std::ifstream in(machine_file);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 10 && line[0] == '#' && line[9] == ':') found.insert(line.substr(2, 7));
  }
  return found;
}

std::set<std::string> tree_locations(const fs::path& devices, bool* kvo_chip = nullptr) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(devices)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 12 || name.compare(0, 5, "0000:") != 0) continue;
    found.insert(name.substr(5));
    std::ifstream vendor_file(entry.path() / "vendor");
    std::string vendor;
    vendor_file >> vendor;
    if (kvo_chip != nullptr && (vendor == "0x2c6f" || vendor == "0x4d17")) *kvo_chip = true;
  }
  return found;
}

// Locations whose [[device]] table says a BAR does not fit the bench.
std::set<std::string> bars_left_out(const fs::path& machine_file) {
  std::set<std::string> found;
  std::ifstream in(machine_file);
  std::string location;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("location = \"")) location = line.substr(12, 7);
    if (line.find("does not fit the bench") != std::string::npos) found.insert(location);
  }
  return found;
}

// Every dword the source reads of a captured function reads the same on the replay, but for
// functions with a BAR the bench cannot build. On a live machine the status register (its
// interrupt and error bits) may change between the capture and this read: `live` leaves it out.
void expect_same_configuration(platform::Platform& source, const fs::path& machine_file,
                               bool live = false) {
  constexpr std::uint32_t STATUS_REGISTER = 0xFFFF0000;  // dword 0x04 bits 31:16
  const sim::LoadResult loaded = sim::load_machine_file(machine_file);
  ASSERT_TRUE(loaded.desc) << loaded.error;
  const auto replay = sim::build_machine(*loaded.desc);
  const std::set<std::string> skipped = bars_left_out(machine_file);
  for (const sim::DeviceDescription& device : loaded.desc->devices) {
    char location[16];
    std::snprintf(location, sizeof location, "%02x:%02x.%x", device.location.bus,
                  device.location.slot, device.location.function);
    if (skipped.contains(location)) continue;
    SCOPED_TRACE(location);
    const auto devfn =
        static_cast<std::uint8_t>(device.location.slot << 3 | device.location.function);
    for (std::uint16_t reg = 0; reg < 0x100; reg += 4) {
      std::uint32_t expected = 0, value = 0;
      if (source.bios_read_config_dword(device.location.bus, devfn, reg, expected) != 0) continue;
      ASSERT_EQ(replay->bios_read_config_dword(device.location.bus, devfn, reg, value), 0);
      const std::uint32_t compared = live && reg == 0x04 ? ~STATUS_REGISTER : 0xFFFFFFFF;
      EXPECT_EQ(value & compared, expected & compared) << "dword " << reg;
    }
  }
}

TEST(LinuxCapture, AFakeTreeWithAKvoChipIsCapturedFunctionForFunction) {
  FakeSysfs tree;
  tree.add_function("0000:00:00.0", 0x8086, 0x1237);
  tree.add_function("0000:00:1f.0", 0x8086, 0x2918);
  tree.put_dword("0000:00:1f.0", 0x0C, 0x00804010);  // multi-function; latency, cache line
  tree.add_function("0000:00:1f.3", 0x8086, 0x2930);
  tree.set_bars("0000:00:1f.3", {{4, 0xE000, 0x20, RESOURCE_IO_FLAGS}});
  tree.put_dword("0000:00:1f.3", 0x20, 0xE001);
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  tree.put_dword("0000:02:00.0", 0x04, 0x2);  // memory decoding on
  tree.put_dword("0000:02:00.0", 0x10, 0xFE000000);
  // EEPROM present bit clear: a resource file has no part that would answer a read.
  tree.set_bars("0000:02:00.0", {{0, 0xFE000000, 0x200}}, 0x00);
  fs::create_directories(tree.root() / "bus/pci/drivers/kvo_uio");
  fs::create_directory_symlink("../../../bus/pci/drivers/kvo_uio",
                               tree.devices() / "0000:02:00.0/driver");
  // A display function: 64-bit prefetchable BAR above 4 GiB and a PCI Express capability.
  tree.add_function("0000:01:00.0", 0x10DE, 0x1C82);
  tree.put_dword("0000:01:00.0", 0x04, 0x00100007);  // capability list; memory, I/O, master
  tree.put_dword("0000:01:00.0", 0x08, 0x030000A1);
  tree.put_dword("0000:01:00.0", 0x10, 0xF6000000);
  tree.put_dword("0000:01:00.0", 0x14, 0x0000000C);  // 64-bit prefetchable, low half
  tree.put_dword("0000:01:00.0", 0x18, 0x00000038);  // high half: 0x38_0000_0000
  tree.put_dword("0000:01:00.0", 0x2C, 0x37511458);
  tree.put_dword("0000:01:00.0", 0x34, 0x00000060);
  tree.put_dword("0000:01:00.0", 0x3C, 0x0000010B);
  tree.put_dword("0000:01:00.0", 0x60, 0x00037805);  // MSI, then the PCIe capability at 0x78
  tree.put_dword("0000:01:00.0", 0x78, 0x00020010);  // endpoint, version 2
  tree.put_dword("0000:01:00.0", 0x80, 0x00000020);  // max payload 256 bytes
  tree.put_dword("0000:01:00.0", 0x84, 0x00000103);  // port 0
  tree.put_dword("0000:01:00.0", 0x88, 0x01000000);  // link width 16
  tree.set_bars("0000:01:00.0", {{0, 0xF6000000, 0x1000000},
                                 {1, 0x3800000000, 0x10000000, RESOURCE_MEM64_PREFETCH_FLAGS, 0}});
  tree.add_function("0000:05:00.0", 0x2C6F, 0x4743);  // memory decoding off: out of reach
  tree.put_dword("0000:05:00.0", 0x10, 0xFE001000);
  tree.set_bars("0000:05:00.0", {{0, 0xFE001000, 0x200}}, 0x10);
  tree.add_function("0000:03:00.0", 0x1B36, 0x0001, 64);  // the kernel shows 64 bytes
  tree.add_function("0000:04:00.0", 0x1B36, 0x0002, 0);   // nothing at all
  TempDir dir;
  const CaptureRun run = capture_with(tree.platform(), dir / "capture", dir / "trace.txt");
  ASSERT_EQ(run.exit_code, 5) << run.output;  // one chip's EEPROM is not in the capture
  EXPECT_NE(run.output.find("ERROR: EEPROM of 05:00.0 [4743] not captured: its registers could "
                            "not be reached (memory decoding is off)\n"),
            std::string::npos)
      << run.output;
  const fs::path machine_file = dir / "capture/machine.toml";
  EXPECT_EQ(captured_locations(machine_file), tree_locations(tree.devices()));
  const std::string text = read_text(machine_file);
  EXPECT_NE(text.find("# 04:00.0: its configuration space cannot be read\n"), std::string::npos);
  EXPECT_NE(text.find("# 48 configuration dwords could not be read, the first at 0x40\n"),
            std::string::npos);
  EXPECT_NE(text.find("  { size = 0x20, address = 0xE000, type = \"io\" },  # BAR 4\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  { size = 0x10000000, address = 0x3800000000, type = \"mem64\", "
                      "prefetchable = true },  # BAR 1\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(dir / "capture/images/02-00-0.bin"));
  // The chip out of reach is said so, on the console and in the file, and not imaged.
  EXPECT_NE(run.output.find("WARNING: 02:00.0 is bound to the kernel driver \"kvo_uio\", which "
                            "may use the chip at the same time; unbind it first (echo "
                            "0000:02:00.0 > /sys/bus/pci/drivers/kvo_uio/unbind)\n"
                            "EEPROM of 02:00.0 [4726]..........not present\n"
                            "EEPROM of 05:00.0 [4743]..........cannot be reached, not captured\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(text.find("# The chip's EEPROM could not be reached: its contents are not captured.\n"
                      "eeprom = { size = 128, address_bits = 6, present = true }\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(dir / "capture/images/05-00-0.bin"));

  // The replay's configuration spaces read as the tree's, wherever the tree could be read.
  expect_same_configuration(*tree.platform(), machine_file);

  // The replay lists what the tree lists.
  platform::set_current_platform(tree.platform());
  CaptureConsole console({"0"});
  EXPECT_EQ(app::run_program({"kvoeep", "-s", "x.bin"}, console), 0);
  platform::reset_current_platform();
  const RunResult replay =
      run_kvoeep({"-s", "x.bin"}, "0\n", {{"KVOEEP_MACHINE", machine_file.string()}}, dir.path());
  // The live run also says that the unreadable function is left out; the list is the same.
  const std::string unreadable =
      "WARNING: The configuration space of 04:00.0 cannot be read (the file ends before its "
      "IDs): it is left out of the device list, so the device numbers after it shift\n";
  ASSERT_EQ(console.output().rfind(unreadable, 0), 0u) << console.output();
  EXPECT_EQ(replay.output, console.output().substr(unreadable.size()));
  EXPECT_NE(replay.output.find("4726 2c6f  [4726"), std::string::npos) << replay.output;
}

// A bridge's dword 0x18 (its bus numbers) is no BAR register: the capture keeps it. A 32-bit
// BAR whose last byte is the last below 4 GiB fits the bench, and one that ends where another
// function's begins overlaps nothing: both are captured as listed.
TEST(LinuxCapture, BridgeBusNumbersAndBarsAtTheEdgesAreCaptured) {
  FakeSysfs tree;
  tree.add_function("0000:00:1c.0", 0x8086, 0x7AB8);  // a root port
  tree.put_dword("0000:00:1c.0", 0x0C, 0x00010000);   // header type 1
  tree.put_dword("0000:00:1c.0", 0x18, 0x20010100);   // primary 0, secondary 1, subordinate 1
  tree.add_function("0000:01:00.0", 0x8086, 0x15F3);
  tree.put_dword("0000:01:00.0", 0x04, 0x2);  // memory decoding on
  tree.put_dword("0000:01:00.0", 0x10, 0xFFFFF000);
  tree.set_bars("0000:01:00.0", {{0, 0xFFFFF000, 0x1000}});
  tree.add_function("0000:01:00.1", 0x8086, 0x15F3);  // its BAR ends where 01:00.0's begins
  tree.put_dword("0000:01:00.1", 0x04, 0x2);
  tree.put_dword("0000:01:00.1", 0x10, 0xFFFFE000);
  tree.set_bars("0000:01:00.1", {{0, 0xFFFFE000, 0x1000}});
  tree.put_dword("0000:01:00.0", 0x0C, 0x00800000);  // multi-function
  TempDir dir;
  const CaptureRun run = capture_with(tree.platform(), dir / "capture");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const fs::path machine_file = dir / "capture/machine.toml";
  const std::string text = read_text(machine_file);
  EXPECT_NE(text.find("  { size = 0x1000, address = 0xFFFFF000, type = \"mem32\" },  # BAR 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  { size = 0x1000, address = 0xFFFFE000, type = \"mem32\" },  # BAR 0\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("does not fit the bench"), std::string::npos) << text;
  EXPECT_EQ(text.find("overlaps"), std::string::npos) << text;
  expect_same_configuration(*tree.platform(), machine_file);
}

// A tree with a host bridge, a NIC and a local-bus chip whose EEPROM reads as absent (a
// resource file has no part that would answer a read).
const std::string NIC = "0000:00:19.0";
const std::string CHIP = "0000:02:00.0";

void add_nic(FakeSysfs& tree, const std::string& name, std::uint64_t bar) {
  tree.add_function(name, 0x8086, 0x15B8);
  tree.put_dword(name, 0x04, 0x6);
  tree.put_dword(name, 0x10, static_cast<std::uint32_t>(bar));
  tree.set_bars(name, {{0, bar, 0x20000}});
}

void add_chip(FakeSysfs& tree, std::uint32_t bar, std::uint64_t listed, std::uint64_t size) {
  tree.add_function(CHIP, 0x2C6F, 0x4726);
  tree.put_dword(CHIP, 0x04, 0x6);
  tree.put_dword(CHIP, 0x10, bar);
  if (listed != 0) tree.set_bars(CHIP, {{0, listed, size}}, 0x00);
}

// A chip the tree refuses is captured so that the replay refuses it as well, before any access,
// and is named as left out; BARs that overlap are captured only where the file still loads.
TEST(LinuxCapture, WhatTheTreeRefusesTheReplayRefusesAndOverlappingBarsStillLoad) {
  const struct {
    const char* what;
    void (*arrange)(FakeSysfs&);
    std::string left_out;  // why the chip is left out, or empty
    std::string note;      // a line of the machine file
  } cases[] = {
      {"BAR register unlike the listing",
       [](FakeSysfs& t) { add_chip(t, 0xFE000000, 0xFE100000, 0x1000); },
       "its registers could not be reached\n",
       "# BAR 0 at 0xFE100000 is captured unassigned, so that the replay refuses the chip, whose "
       "EEPROM is not captured\nbars = [\n  { size = 0x1000, type = \"mem32\" },  # BAR 0\n]\n"},
      {"no resource listed", [](FakeSysfs& t) { add_chip(t, 0xFE000000, 0, 0); },
       "it shows no BAR 0 for the model's registers\n",
       "# KVO chip 4726 captured as a plain function: it shows no BAR 0 for the model's "
       "registers\n"},
      {"registers past the listed resource",
       [](FakeSysfs& t) { add_chip(t, 0xFE000000, 0xFE000000, 0x80); },
       "its registers could not be reached\n",
       "# KVO chip 4726 captured as a plain function: its registers could not be reached\n"},
      // The backend reaches neither of two functions that claim one range.
      {"the chip's BAR inside another device's",
       [](FakeSysfs& t) { add_chip(t, 0xFD010000, 0xFD010000, 0x1000); },
       "its registers could not be reached\n",
       "# BAR 0 at 0xFD010000 is captured unassigned, so that the replay refuses the chip, whose "
       "EEPROM is not captured\n"},
      {"two other devices on one range",
       [](FakeSysfs& t) {
         add_chip(t, 0xFE000000, 0xFE000000, 0x1000);
         add_nic(t, "0000:00:1a.0", 0xFD000000);
       },
       "",
       "# Its BARs are not captured, so that the file loads: its BAR 0 (0xFD000000..0xFD01FFFF) "
       "overlaps BAR 0 of 00:19.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSysfs tree;
    tree.add_function("0000:00:00.0", 0x8086, 0x1237);
    add_nic(tree, NIC, 0xFD000000);
    c.arrange(tree);
    TempDir dir;
    const CaptureRun run = capture_with(tree.platform(), dir / "capture");
    EXPECT_EQ(run.exit_code, c.left_out.empty() ? 0 : 5) << run.output;
    if (!c.left_out.empty()) {
      EXPECT_NE(run.output.find("ERROR: EEPROM of 02:00.0 [4726] not captured: " + c.left_out),
                std::string::npos)
          << run.output;
    }
    const fs::path machine_file = dir / "capture/machine.toml";
    const sim::LoadResult loaded = sim::load_machine_file(machine_file);
    ASSERT_TRUE(loaded.desc) << loaded.error;
    const std::string text = read_text(machine_file);
    EXPECT_NE(text.find(c.note), std::string::npos) << text;

    // A save of the chip ends alike on the tree and on the replay, which writes no file of it.
    platform::set_current_platform(tree.platform());
    CaptureConsole console;
    const int on_tree = app::run_program({"kvoeep", "-s", "tree.bin", "-d", "1"}, console);
    platform::reset_current_platform();
    run_exit_routines();
    const RunResult replay = run_kvoeep({"-s", "replay.bin", "-d", "1"}, "",
                                        {{"KVOEEP_MACHINE", machine_file.string()}}, dir.path());
    EXPECT_EQ(on_tree, c.left_out.empty() ? 6 : 4) << console.output();
    EXPECT_EQ(replay.exit_code, on_tree) << replay.output;
    EXPECT_EQ(read_text(machine_file), text);
    EXPECT_TRUE(fs::is_empty(dir / "capture/images"));
  }
}

// A function whose first BAR registers show nothing (a SATA controller with BARs 4 and 5
// only, as on a real kernel): the capture of its replay equals the capture, comments too.
TEST(LinuxCapture, TheCaptureOfTheReplayEqualsTheCapture) {
  FakeSysfs tree;
  tree.add_function("0000:00:02.0", 0x8086, 0x2922);
  tree.put_dword("0000:00:02.0", 0x04, 0x00000003);
  tree.set_bars("0000:00:02.0", {{4, 0xC040, 0x20, RESOURCE_IO_FLAGS}, {5, 0xFEBD1000, 0x1000}});
  TempDir dir;
  ASSERT_EQ(capture_with(tree.platform(), dir / "first").exit_code, 0);
  const RunResult second = run_kvoeep({"--capture", "second"}, "",
                                      {{"KVOEEP_MACHINE", "first/machine.toml"}}, dir.path());
  ASSERT_EQ(second.exit_code, 0) << second.output;
  const std::string first = read_text(dir / "first/machine.toml");
  EXPECT_NE(first.find("  { size = 0x10, type = \"mem32\" },  # BAR 3: none\n"), std::string::npos)
      << first;
  EXPECT_EQ(read_text(dir / "second/machine.toml"), first);
}

bool has_write(const fs::path& trace) {
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("cfg W") || line.starts_with("mem W")) {
      ADD_FAILURE() << line;
      return true;
    }
  }
  return false;
}

TEST(LinuxCapture, TheRealMachineIsCapturedFunctionForFunctionWithoutAWrite) {
  const fs::path devices = "/sys/bus/pci/devices";
  if (!fs::exists(devices)) GTEST_SKIP() << "no PCI in sysfs";
  bool kvo_chip = false;
  const std::set<std::string> expected = tree_locations(devices, &kvo_chip);
  if (kvo_chip) GTEST_SKIP() << "a KVO chip is present; this test never touches one";
  if (expected.empty()) GTEST_SKIP() << "sysfs lists no PCI function";
  TempDir dir;
  // First in-process on a backend that refuses every write: the trace shows any attempt.
  platform::LinuxOptions options;
  options.read_only = true;
  const CaptureRun guarded = capture_with(platform::make_linux_platform("/sys", options),
                                          dir / "guarded", dir / "guarded.trace");
  ASSERT_EQ(guarded.exit_code, 0) << guarded.output;
  EXPECT_EQ(captured_locations(dir / "guarded/machine.toml"), expected);
  ASSERT_FALSE(has_write(dir / "guarded.trace")) << "the program is not run on the real machine";
  if (read_text(dir / "guarded/machine.toml").find("\nmodel = ") != std::string::npos) {
    GTEST_SKIP() << "the scan identified a KVO chip; the program is not run on it";
  }
  expect_same_configuration(*platform::make_linux_platform("/sys", options),
                            dir / "guarded/machine.toml", true);
  // Then the program itself, as an operator runs it.
  const RunResult run = run_kvoeep({"--capture", "capture"}, "",
                                   {{"KVOEEP_TRACE", (dir / "trace").string()}}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(captured_locations(dir / "capture/machine.toml"), expected);
  EXPECT_FALSE(has_write(dir / "trace"));
}

}  // namespace
}  // namespace kvo::test
