// SPDX-License-Identifier: MIT
// Capturing a machine and replaying it: the capture lists the same devices in the same order
// and every KVO chip saves the same file as on the machine it was taken from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>

#include "capture_console.h"
#include "capture_run.h"
#include "e2e_machine.h"
#include "eeprom_images.h"
#include "kvo_library.h"
#include "machine_capture.h"
#include "platform.h"
#include "running_program.h"
#include "sim/sim_machine.h"
#include "test_support.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

CaptureRun capture(const fs::path& machine_file, const fs::path& dir, const fs::path& trace = {}) {
  return capture_with(sim::make_machine_file_platform(machine_file.string()), dir, trace);
}

// The capture as an operator runs it: the program with --capture on the machine file.
RunResult capture_by_program(const fs::path& machine_file, const fs::path& dir,
                             const fs::path& trace = {}) {
  std::map<std::string, std::optional<std::string>> env = {
      {"KVOEEP_MACHINE", machine_file.string()}};
  if (!trace.empty()) env["KVOEEP_TRACE"] = trace.string();
  return run_kvoeep({"--capture", dir.string()}, "", env, dir.parent_path());
}

// What a trace writes to: "cfg W 02:00.0 0x054" or "mem W4 0x00000000fe00006c", once each.
std::set<std::string> write_targets(const fs::path& trace) {
  std::set<std::string> targets;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("cfg W") || line.starts_with("mem W")) {
      targets.insert(line.substr(0, line.find(" <- ")));
    }
  }
  return targets;
}

RunResult on_machine(const fs::path& machine_file, const std::vector<std::string>& args,
                     const fs::path& work, const std::string& input = "") {
  return run_kvoeep(args, input, {{"KVOEEP_MACHINE", machine_file.string()}}, work);
}

// The device list, cancelled at the prompt.
std::string device_list(const fs::path& machine_file, const fs::path& work) {
  const RunResult r = on_machine(machine_file, {"-s", "listed.bin"}, work, "0\n");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

std::size_t listed_count(const std::string& list) {
  std::size_t count = 0;
  for (std::size_t at = list.find("\t\t    "); at != std::string::npos;
       at = list.find("\t\t    ", at + 1)) {
    ++count;
  }
  return count;
}

// Copies a machine file and its images folder, so nothing the test runs touches the original.
fs::path copy_machine(const fs::path& source_dir, const std::string& name, const TempDir& into) {
  fs::copy(source_dir, into.path() / "original", fs::copy_options::recursive);
  return into.path() / "original" / name;
}

// Runs the device list and a save of every listed device on both machines and compares them.
void expect_same_on_replay(const fs::path& original, const fs::path& replay, const TempDir& work) {
  fs::create_directories(work / "a");
  fs::create_directories(work / "b");
  const std::string list = device_list(original, work / "a");
  EXPECT_EQ(device_list(replay, work / "b"), list);
  const std::size_t count = listed_count(list);
  EXPECT_GE(count, 1u) << list;
  for (std::size_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("device " + std::to_string(n));
    const std::vector<std::string> args = {"-s", "saved.bin", "-d", std::to_string(n)};
    const RunResult a = on_machine(original, args, work / "a");
    const RunResult b = on_machine(replay, args, work / "b");
    EXPECT_EQ(b.output, a.output);
    EXPECT_EQ(b.exit_code, a.exit_code);
    if (fs::exists(work / "a" / "saved.bin")) {
      EXPECT_EQ(read_bytes(work / "b" / "saved.bin"), read_bytes(work / "a" / "saved.bin"));
    } else {
      EXPECT_FALSE(fs::exists(work / "b" / "saved.bin"));
    }
    fs::remove(work / "a" / "saved.bin");
    fs::remove(work / "b" / "saved.bin");
  }
}

TEST(Capture, TheBenchReplaysWithTheSameListAndTheSameSaves) {
  TempDir dir;
  const fs::path original = copy_machine(fs::path(KVO_SOURCE_DIR) / "examples", "bench.toml", dir);
  const RunResult run = capture_by_program(original, dir / "capture", dir / "capture.trace");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, "Capturing the machine into \"" + (dir / "capture").string() +
                            "\"...\n"
                            "EEPROM of 02:00.0 [4726]..........Ok (512 bytes)\n"
                            "EEPROM of 03:00.0 [2350]..........Ok (8192 bytes)\n"
                            "EEPROM of 04:00.0 [2620]..........Ok (16384 bytes)\n"
                            "EEPROM of 06:00.0 [3813]..........Ok (256 bytes)\n"
                            "Captured 7 PCI functions and 4 EEPROM images into \"" +
                            (dir / "capture/machine.toml").string() + "\"\n");
  const fs::path replay = dir / "capture" / "machine.toml";
  ASSERT_TRUE(fs::exists(replay));
  expect_same_on_replay(original, replay, dir);
  // The images hold the EEPROMs as they were, byte for byte.
  const fs::path images = fs::path(KVO_SOURCE_DIR) / "examples" / "images";
  EXPECT_EQ(read_bytes(dir / "capture/images/02-00-0.bin"),
            read_bytes(images / "local-bus-4726.bin"));
  EXPECT_EQ(read_bytes(dir / "capture/images/03-00-0.bin"),
            read_bytes(images / "pcie-bridge-2350.bin"));
  EXPECT_EQ(read_bytes(dir / "capture/images/04-00-0.bin"), read_bytes(images / "switch-2620.bin"));
  EXPECT_EQ(read_bytes(dir / "capture/images/06-00-0.bin"),
            read_bytes(images / "p2p-bridge-3813.bin"));
  // A capture changes nothing on the machine it reads.
  for (const char* name :
       {"local-bus-4726.bin", "pcie-bridge-2350.bin", "switch-2620.bin", "p2p-bridge-3813.bin"}) {
    EXPECT_EQ(read_bytes(dir / "original/images" / name), read_bytes(images / name)) << name;
  }
  // It writes only registers the saves write, and the EEPROM register of the bridge whose
  // EEPROM sits behind configuration space (the program does not save that one).
  std::set<std::string> saved = {"cfg W 06:00.0 0x054"};
  for (const char* device : {"1", "2", "3"}) {
    const fs::path trace = dir / ("save" + std::string(device) + ".trace");
    const RunResult save = run_kvoeep(
        {"-s", "saved.bin", "-d", device}, "",
        {{"KVOEEP_MACHINE", original.string()}, {"KVOEEP_TRACE", trace.string()}}, dir / "a");
    ASSERT_EQ(save.exit_code, 0) << save.output;
    saved.merge(write_targets(trace));
  }
  const std::set<std::string> captured = write_targets(dir / "capture.trace");
  EXPECT_FALSE(captured.empty());
  for (const std::string& target : captured) EXPECT_TRUE(saved.contains(target)) << target;
}

// A switch, multi-function devices, other vendors' devices with every kind of BAR, a function
// the BIOS cannot read, and a chip of each EEPROM protocol with keys off the model defaults,
// on parts slower than the defaults (the capture keeps no timing: a save does not show it).
constexpr char MIXED_MACHINE[] = R"(
[machine]
bios_fail = ["09:00.0"]
config_access_ns = 2000
memory_access_ns = 500

[[device]]
location = "00:00.0"
vendor = 0x8086
device = 0x1237
class = 0x060000
config = { "0x04" = 0x00000006, "0x40" = 0x12345678 }

[[device]]
location = "00:1f.0"
vendor = 0x8086
device = 0x2918
class = 0x060100

[[device]]
location = "00:1f.2"
vendor = 0x8086
device = 0x2922
revision = 0x02
subsystem_vendor = 0x1AF4
subsystem = 0x1100
class = 0x010601
bars = [ { size = 8, address = 0xC000, type = "io" }, { size = 4, address = 0xC010, type = "io" },
         { size = 0x10, type = "mem32" }, { size = 0x10, type = "mem32" },
         { size = 0x20, address = 0xC040, type = "io" },
         { size = 0x1000, address = 0xFEB01000, type = "mem32" } ]
config = { "0x3C" = 0x0000010B }

[[device]]
location = "01:00.0"
vendor = 0x10DE
device = 0x1C82
class = 0x030000
bars = [ { size = 0x1000000, address = 0xF6000000, type = "mem32" },
         { size = 0x10000000, address = 0x400000000, type = "mem64", prefetchable = true } ]
pcie = { port_type = 0, link_width = 16, max_payload = 256, offset = 0x78 }

[[device]]
location = "01:00.1"
vendor = 0x10DE
device = 0x0FB9
class = 0x040300
bars = [ { size = 0x4000, address = 0xF7080000, type = "mem32" } ]

[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x1C58
bars = [ { size = 0x200, address = 0xFE000000, type = "mem32" } ]
model = "local-bus"
control_register = 0x50
eeprom = { image = "u2.bin", size = 512 }

[[device]]
location = "03:00.0"
vendor = 0x2C6F
device = 0x4743
bars = [ { size = 0x200, address = 0xFE001000, type = "mem32" } ]
model = "local-bus"
registers = { "0x74" = 0x0C }
eeprom = { size = 128, address_bits = 6, present = false }

[[device]]
location = "04:00.0"
vendor = 0x2C6F
device = 0x2351
class = 0x060400
header_type = 1
pcie = { port_type = 7, link_width = 1 }
model = "pcie-bridge"
reported_width = 1
flagged = true
transfer_us = 3
eeprom = { image = "u4.bin", size = 256, address_bytes = 1, write_cycle_us = 8000 }

[[device]]
location = "05:00.0"
vendor = 0x2C6F
device = 0x1234
id_register = 0x23532C6F
id_revision = 0xBA
class = 0x060400
header_type = 1
bars = [ { size = 0x40000, address = 0xFD000000, type = "mem32" } ]
pcie = { port_type = 7, link_width = 4 }
model = "switch"
eeprom = { image = "u5.bin" }

[[device]]
location = "06:00.0"
vendor = 0x2C6F
device = 0x2632
class = 0x060400
header_type = 1
bars = [ { size = 0x40000, address = 0xFD100000, type = "mem32" } ]
pcie = { port_type = 5, port_number = 0, link_width = 8, max_payload = 512 }
model = "switch"
command_us = 12
eeprom = { image = "u6.bin" }

[[device]]
location = "07:01.0"
vendor = 0x2C6F
device = 0x2632
class = 0x060400
header_type = 1
pcie = { port_type = 6, port_number = 1, link_width = 4 }

[[device]]
location = "07:02.0"
vendor = 0x2C6F
device = 0x2632
class = 0x060400
header_type = 1
pcie = { port_type = 6, port_number = 2, link_width = 4 }

[[device]]
location = "08:00.0"
vendor = 0x4D17
device = 0x0058
revision = 0x14
class = 0x060400
header_type = 1
config = { "0xA0" = 0x3 }
model = "p2p-bridge"
eeprom_register = 0xC8
eeprom = { image = "u8.bin" }

[[device]]
location = "09:00.0"
vendor = 0x1234
device = 0x5678

[[device]]
location = "0a:00.0"
vendor = 0x4D17
device = 0x0057
revision = 0x04
model = "p2p-bridge"
gate_register = 0xD8
eeprom = { image = "u10.bin" }

[[device]]
location = "0b:00.0"
vendor = 0x4D17
device = 0x0058
class = 0x060400
header_type = 1

[[device]]
location = "0c:00.0"
vendor = 0x2C6F
device = 0x4726
bars = [ { size = 0x200, address = 0xFE002000, type = "mem32" } ]
config = { "0x04" = 0x0 }
model = "local-bus"
eeprom = { image = "u12.bin", size = 512 }
)";

// Whole-EEPROM images take their size from two length bytes: keep them short.
std::vector<std::uint8_t> with_lengths(std::vector<std::uint8_t> image, std::uint8_t a,
                                       std::uint8_t b) {
  image[2] = a;
  image[a + 4] = b;
  return image;
}

fs::path write_mixed_machine(const TempDir& dir) {
  fs::create_directories(dir / "original");
  write_file(dir / "original/bench.toml", MIXED_MACHINE);
  write_bytes(dir / "original/u2.bin", pattern_bytes(512, 2));
  write_bytes(dir / "original/u4.bin", with_lengths(pattern_bytes(256, 4), 0x40, 0x30));
  write_bytes(dir / "original/u5.bin", pattern_bytes(16384, 5));
  write_bytes(dir / "original/u6.bin", with_lengths(pattern_bytes(16384, 6), 0x80, 0x60));
  write_bytes(dir / "original/u8.bin", pattern_bytes(256, 8));
  write_bytes(dir / "original/u10.bin", pattern_bytes(256, 10));
  write_bytes(dir / "original/u12.bin", pattern_bytes(512, 12));
  return dir / "original/bench.toml";
}

TEST(Capture, SwitchesMultiFunctionDevicesAndOtherVendorsReplayAlike) {
  TempDir dir;
  const fs::path original = write_mixed_machine(dir);
  const RunResult run = capture_by_program(original, dir / "capture");
  // The chip with memory decoding off is captured without its EEPROM.
  ASSERT_EQ(run.exit_code, 5) << run.output;
  EXPECT_NE(run.output.find("ERROR: EEPROM of 0c:00.0 [4726] not captured: its registers could "
                            "not be reached (memory decoding is off)\n"),
            std::string::npos)
      << run.output;
  const fs::path replay = dir / "capture" / "machine.toml";
  expect_same_on_replay(original, replay, dir);
  const std::string text = read_text(replay);
  EXPECT_NE(text.find("# 09:00.0: its configuration space cannot be read\n"), std::string::npos)
      << text;
  // The replay shows the same functions, with the same configuration dwords and BARs.
  sim::LoadResult a = sim::load_machine_file(original);
  sim::LoadResult b = sim::load_machine_file(replay);
  ASSERT_TRUE(a.desc && b.desc) << b.error;
  auto first = sim::build_machine(*a.desc);
  auto second = sim::build_machine(*b.desc);
  EXPECT_EQ(second->pci_functions().size() + 1, first->pci_functions().size());
  for (const platform::PciFunction& f : second->pci_functions()) {
    SCOPED_TRACE(std::to_string(f.bus) + ":" + std::to_string(f.devfn));
    for (std::uint16_t reg = 0; reg < 0x100; reg += 4) {
      std::uint32_t x = 0, y = 0;
      ASSERT_EQ(first->bios_read_config_dword(f.bus, f.devfn, reg, x), 0);
      ASSERT_EQ(second->bios_read_config_dword(f.bus, f.devfn, reg, y), 0);
      EXPECT_EQ(y, x) << "dword " << reg;
    }
  }
  // Memory decoding stays off where it was: that chip fails its save on the replay as well.
  EXPECT_NE(run.output.find("EEPROM of 0c:00.0 [4726]..........cannot be reached, not captured\n"),
            std::string::npos)
      << run.output;
  // The EEPROM that is not there is said so and not imaged.
  EXPECT_NE(text.find("eeprom = { size = 128, address_bits = 6, present = false }"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "capture/images/03-00-0.bin"));
}

TEST(Capture, RefusesAFolderThatIsNotNewOrEmpty) {
  TempDir dir;
  const fs::path machine = copy_machine(fs::path(KVO_SOURCE_DIR) / "examples", "bench.toml", dir);
  fs::create_directories(dir / "full");
  write_file(dir / "full/notes.txt", "kept\n");
  write_file(dir / "plain", "a file\n");
  const struct {
    fs::path target;
    std::string message;
  } cases[] = {
      {dir / "full", "ERROR: Capture folder \"" + (dir / "full").string() + "\" is not empty\n"},
      {dir / "plain",
       "ERROR: Capture folder \"" + (dir / "plain").string() + "\" exists and is not a folder\n"},
      {"", "ERROR: Capture folder name is empty\n"},
  };
  for (const auto& c : cases) {
    const CaptureRun run = capture(machine, c.target);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, c.message);
  }
  const RunResult program = capture_by_program(machine, dir / "full");
  EXPECT_EQ(program.exit_code, 2);
  EXPECT_EQ(program.output, cases[0].message + "  -- KvoEep halted (error 02) --\n");
  EXPECT_EQ(read_text(dir / "full/notes.txt"), "kept\n");
  EXPECT_EQ(read_text(dir / "plain"), "a file\n");
  EXPECT_FALSE(fs::exists(dir / "full/machine.toml"));
}

// A trace that would be made inside the capture folder is refused before anything is made,
// whether the folder is new or empty and however the trace's path is written.
TEST(Capture, RefusesATraceInsideItsFolder) {
  TempDir dir;
  const fs::path machine = copy_machine(fs::path(KVO_SOURCE_DIR) / "examples", "bench.toml", dir);
  fs::create_directories(dir / "empty");
  const struct {
    fs::path folder;
    fs::path trace;
  } cases[] = {
      {dir / "cap", dir / "cap/machine.toml"},
      {dir / "empty", dir / "empty/sub/../trace.txt"},
      {dir / "cap", dir / "empty/../cap/images/02-00.0.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const RunResult r = capture_by_program(machine, c.folder, c.trace);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, "ERROR: Trace file \"" + c.trace.string() +
                            "\" is inside the capture folder \"" + c.folder.string() +
                            "\"\n  -- KvoEep halted (error 02) --\n");
    EXPECT_FALSE(fs::exists(dir / "cap"));
    EXPECT_TRUE(fs::is_empty(dir / "empty"));
  }
  // Beside the folder, the trace is no obstacle.
  const RunResult beside = capture_by_program(machine, dir / "cap", dir / "cap.trace");
  EXPECT_EQ(beside.exit_code, 0) << beside.output;
}

// A chip whose function the bench cannot build with its model (a BAR 0 that cannot carry the
// model's registers, the model's registers over a captured capability or value) is captured
// as a plain function saying why, and named as left out (exit status 5); every capture loads,
// and a capture of it is the same file.
TEST(Capture, EveryCaptureLoadsAndCapturesAlike) {
  const std::string kvo = "[[device]]\nlocation = \"02:00.0\"\nvendor = 0x2C6F\n";
  const struct {
    const char* name;
    std::string device;
    std::string note;  // the comment the capture writes, or empty
  } cases[] = {
      {"local-bus chip with an I/O BAR 0",
       kvo + "device = 0x4328\nbars = [ { size = 0x100, address = 0xC000, type = \"io\" } ]\n",
       "# KVO chip 4328 captured as a plain function: its BAR 0 is an I/O BAR, where the model "
       "cannot decode its registers\n"},
      {"local-bus chip with a BAR 0 short of its control register",
       kvo + "device = 0x4712\nbars = [ { size = 0x40, address = 0xFE000000, type = \"mem32\" } "
             "]\n",
       "# KVO chip 4712 captured as a plain function: its BAR 0 (0x40 bytes) does not reach the "
       "model's register 0x50\n"},
      {"SPI bridge with its capability over the window",
       kvo + "device = 0x2350\nheader_type = 1\npcie = { port_type = 5, offset = 0x80 }\n",
       "# KVO chip 2350 captured as a plain function: its register at 0x84 would lie over the PCI "
       "Express capability\n"},
      {"SPI bridge whose window shows a register",
       kvo + "device = 0x2350\nheader_type = 1\nconfig = { \"0x84\" = 0x8, \"0x88\" = 0x1234 }\n",
       ""},
      {"gated bridge whose EEPROM register holds a value behind a shut gate",
       "[[device]]\nlocation = \"02:00.0\"\nvendor = 0x4D17\ndevice = 0x0057\nheader_type = 1\n"
       "config = { \"0x54\" = 0x12340000 }\n",
       "# KVO chip 3916 captured as a plain function: its register at 0x54 would hide the value "
       "captured there\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "original.toml", c.device);
    const RunResult first = capture_by_program(dir / "original.toml", dir / "first");
    ASSERT_EQ(first.exit_code, c.note.empty() ? 0 : 5) << first.output;
    const std::string text = read_text(dir / "first/machine.toml");
    if (!c.note.empty()) {
      EXPECT_NE(text.find(c.note), std::string::npos) << text;
      EXPECT_EQ(text.find("model ="), std::string::npos) << text;
    }
    const RunResult second = capture_by_program(dir / "first/machine.toml", dir / "second");
    // The chip left out is the only error, said once, by both captures.
    const std::string prefix = "# KVO chip ";
    const std::string left_out =
        c.note.empty() ? ""
                       : "ERROR: EEPROM of 02:00.0 [" + c.note.substr(prefix.size(), 4) +
                             "] not captured: " + c.note.substr(c.note.find(": ") + 2);
    for (const RunResult* run : {&first, &second}) {
      EXPECT_EQ(run->exit_code, first.exit_code) << run->output;
      const std::size_t error = run->output.find("ERROR");
      if (left_out.empty()) {
        EXPECT_EQ(error, std::string::npos) << run->output;
        continue;
      }
      EXPECT_EQ(error, run->output.find(left_out)) << run->output;
      EXPECT_EQ(run->output.find("ERROR", error + 1), std::string::npos) << run->output;
    }
    EXPECT_EQ(read_text(dir / "second/machine.toml"), text);
  }
}

// A chip the capture cannot read is left out and the rest captured: exit status 5 with each
// chip left out named; in the capture it is a plain function whose BAR 0 has no address, so
// the replay refuses it before any access instead of loading an EEPROM that was never read.
TEST(Capture, LeavesOutTheChipsItCannotReadAndTheReplayRefusesThem) {
  TempDir dir;
  // The upstream port's EEPROM controller never finishes a command.
  write_file(dir / "bench.toml", R"(
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
bars = [ { size = 0x200, address = 0xFE000000, type = "mem32" } ]
model = "local-bus"

[[device]]
location = "04:00.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
bars = [ { size = 0x40000, address = 0xFD000000, type = "mem32" } ]
pcie = { port_type = 5 }
model = "switch"
stuck_command = true
)");
  const std::string held = "another kvoeep run held it\n";
  const struct {
    const char* what;
    bool lock;  // another run holds every chip of the machine file
    std::string output;
    std::vector<std::string> left_out;  // of 02:00.0 and 04:00.0: why, or empty
  } cases[] = {
      {"a read fails",
       false,
       "EEPROM of 04:00.0 [2620]..........failed\n"
       "ERROR: Unable to read the EEPROM of 04:00.0 (offset:00)\n",
       {"", "a read of its EEPROM failed at offset 0x00\n"}},
      {"another run holds the chips",
       true,
       "ERROR: Device 02:00.0 is in use by another kvoeep run\n"
       "ERROR: Device 04:00.0 is in use by another kvoeep run\n",
       {held, held}},
  };
  const char* chips[] = {"02:00.0 [4726]", "04:00.0 [2620]"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir / (c.lock ? "held" : "read");
    const int fd = open((dir / "bench.toml").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (c.lock) {
      ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    const RunResult run = capture_by_program(dir / "bench.toml", target);
    close(fd);
    EXPECT_EQ(run.exit_code, 5) << run.output;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    std::string listed;
    for (std::size_t i = 0; i < 2; ++i) {
      if (!c.left_out[i].empty()) {
        listed += "ERROR: EEPROM of " + std::string(chips[i]) + " not captured: " + c.left_out[i];
      }
    }
    EXPECT_NE(run.output.find("into \"" + (target / "machine.toml").string() + "\"\n" + listed +
                              "  -- KvoEep halted (error 05) --\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(fs::exists(target / "images/02-00-0.bin"), c.left_out[0].empty());
    EXPECT_FALSE(fs::exists(target / "images/04-00-0.bin"));
    // On the replay a chip left out is refused before anything is written.
    const auto before = read_text(target / "machine.toml");
    write_bytes(dir / "new.bin", pattern_bytes(12176, 7));
    const RunResult load =
        on_machine(target / "machine.toml", {"-l", "new.bin", "--device", "04:00.0"}, dir.path());
    EXPECT_EQ(load.exit_code, 4) << load.output;
    EXPECT_NE(load.output.find("ERROR: The registers of 04:00.0 cannot be reached ("),
              std::string::npos)
        << load.output;
    EXPECT_EQ(read_text(target / "machine.toml"), before);
    EXPECT_FALSE(fs::exists(target / "images/04-00-0.bin"));
  }
}

TEST(Capture, AFailureLeavesNoHalfWrittenCapture) {
  TempDir dir;
  // A machine that shows nothing, as one whose file does not load: no empty capture.
  const CaptureRun empty = capture(dir / "missing.toml", dir / "nothing");
  EXPECT_EQ(empty.exit_code, 5);
  EXPECT_NE(empty.output.find("ERROR: The platform shows no PCI function: nothing is captured\n"),
            std::string::npos)
      << empty.output;
  EXPECT_FALSE(fs::exists(dir / "nothing"));
  // A folder that cannot be made fails before the machine is read.
  write_file(dir / "file", "x");
  const CaptureRun run =
      capture(fs::path(KVO_SOURCE_DIR) / "examples/bench.toml", dir / "file/sub");
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_EQ(run.output,
            "ERROR: Unable to create capture folder \"" + (dir / "file/sub").string() + "\"\n");
  EXPECT_EQ(read_text(dir / "file"), "x");
}

TEST(Capture, ASignalStopsTheCaptureWithNothingWritten) {
  TempDir dir;
  // One byte on the SPI link takes 100 µs of real time: the EEPROM read lasts seconds.
  const fs::path machine = write_chip_machine(dir, board_paced(0x2350));
  const std::vector<std::uint8_t> before = pattern_bytes(8192, 3);
  write_bytes(dir / "eeprom.bin", before);
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    RunningProgram run({"--capture", "capture"}, machine, dir.path());
    const std::string mark = "EEPROM of 02:00.0 [2350]..........";
    ASSERT_TRUE(run.wait_for(mark));
    run.send(signal_number);
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, 5) << r.output;
    const std::string after_mark = r.output.substr(r.output.find(mark) + mark.size());
    EXPECT_TRUE(
        std::regex_match(after_mark, std::regex("failed\nERROR: Interrupted at offset:[0-9A-F]+\n"
                                                "  -- KvoEep halted \\(error 05\\) --\n")))
        << after_mark;
    EXPECT_FALSE(fs::exists(dir / "capture"));
    EXPECT_EQ(read_bytes(dir / "eeprom.bin"), before);
  }
}

TEST(Capture, WithoutKvoChipsTheCaptureOnlyReadsConfigurationSpace) {
  TempDir dir;
  const std::string text = MIXED_MACHINE;
  write_file(dir / "bench.toml", text.substr(0, text.find("[[device]]\nlocation = \"02:00.0\"")));
  // The folder named with a trailing slash, as a shell completes it.
  const std::string folder = (dir / "capture").string() + "/";
  const CaptureRun run = capture(dir / "bench.toml", folder, dir / "trace.txt");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, "Capturing the machine into \"" + folder +
                            "\"...\nCaptured 5 PCI functions and 0 EEPROM images into \"" + folder +
                            "machine.toml\"\n");
  std::ifstream trace(dir / "trace.txt");
  std::string line;
  std::size_t lines = 0;
  while (std::getline(trace, line)) {
    ++lines;
    EXPECT_TRUE(line.starts_with("cfg R ") || line == "pci functions -> 5") << line;
  }
  EXPECT_GT(lines, 255u * 32u);
  EXPECT_TRUE(fs::is_empty(dir / "capture/images"));
}

}  // namespace
}  // namespace kvo::test
