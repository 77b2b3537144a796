// Capturing through the Linux backend: a fake sysfs tree with a KVO chip, and the real
// machine, read only, where no KVO chip sits.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "capture_console.h"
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

struct CaptureOutcome {
  int exit_code = -1;
  std::string output;
};

CaptureOutcome capture_on(std::unique_ptr<platform::Platform> machine, const fs::path& dir,
                          const fs::path& trace) {
  platform::set_current_platform(platform::make_tracing_platform(std::move(machine), trace));
  CaptureConsole console;
  CaptureOutcome run;
  run.exit_code = app::run_capture(dir.string(), console);
  run.output = console.output();
  run_exit_routines();
  platform::reset_current_platform();
  return run;
}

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

TEST(LinuxCapture, AFakeTreeWithAKvoChipIsCapturedFunctionForFunction) {
  FakeSysfs tree;
  tree.add_function("0000:00:00.0", 0x8086, 0x1237);
  tree.add_function("0000:00:1f.0", 0x8086, 0x2918);
  tree.put_dword("0000:00:1f.0", 0x0C, 0x00800000);  // multi-function
  tree.add_function("0000:00:1f.3", 0x8086, 0x2930);
  tree.set_bars("0000:00:1f.3", {{4, 0xE000, 0x20, RESOURCE_IO_FLAGS}});
  tree.put_dword("0000:00:1f.3", 0x20, 0xE001);
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  tree.put_dword("0000:02:00.0", 0x10, 0xFE000000);
  tree.set_bars("0000:02:00.0", {{0, 0xFE000000, 0x200}}, 0x10);  // EEPROM present bit set
  tree.add_function("0000:03:00.0", 0x1B36, 0x0001, 64);          // the kernel shows 64 bytes
  tree.add_function("0000:04:00.0", 0x1B36, 0x0002, 0);           // nothing at all
  TempDir dir;
  const CaptureOutcome run = capture_on(tree.platform(), dir / "capture", dir / "trace.txt");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const fs::path machine_file = dir / "capture/machine.toml";
  EXPECT_EQ(captured_locations(machine_file), tree_locations(tree.devices()));
  const std::string text = read_text(machine_file);
  EXPECT_NE(text.find("# 04:00.0: its configuration space cannot be read\n"), std::string::npos);
  EXPECT_NE(text.find("# 48 configuration dwords could not be read, the first at 0x40\n"),
            std::string::npos);
  EXPECT_NE(text.find("  { size = 0x20, address = 0xE000, type = \"io\" },  # BAR 4\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(read_bytes(dir / "capture/images/02-00-0.bin").size(), 512u);

  // The replay lists what the tree lists.
  platform::set_current_platform(tree.platform());
  CaptureConsole console({"0"});
  EXPECT_EQ(app::run_program({"kvoeep", "-s", "x.bin"}, console), 0);
  platform::reset_current_platform();
  const RunResult replay =
      run_kvoeep({"-s", "x.bin"}, "0\n", {{"KVOEEP_MACHINE", machine_file.string()}}, dir.path());
  EXPECT_EQ(replay.output, console.output());
  EXPECT_NE(replay.output.find("4726 2c6f  [4726"), std::string::npos) << replay.output;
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
  TempDir dir;
  // First in-process on a backend that refuses every write: the trace shows any attempt.
  platform::LinuxOptions options;
  options.read_only = true;
  const CaptureOutcome guarded = capture_on(platform::make_linux_platform("/sys", options),
                                            dir / "guarded", dir / "guarded.trace");
  ASSERT_EQ(guarded.exit_code, 0) << guarded.output;
  EXPECT_EQ(captured_locations(dir / "guarded/machine.toml"), expected);
  ASSERT_FALSE(has_write(dir / "guarded.trace")) << "the program is not run on the real machine";
  // Then the program itself, as an operator runs it.
  const RunResult run = run_kvoeep({"--capture", "capture"}, "",
                                   {{"KVOEEP_TRACE", (dir / "trace").string()}}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(captured_locations(dir / "capture/machine.toml"), expected);
  EXPECT_FALSE(has_write(dir / "trace"));
  EXPECT_EQ(read_text(dir / "capture/machine.toml"), read_text(dir / "guarded/machine.toml"));
}

}  // namespace
}  // namespace kvo::test
