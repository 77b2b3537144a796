// SPDX-License-Identifier: MIT
// What a run must not touch: a chip without a transfer is refused before any access, and an
// EEPROM image the bench cannot read stops the run before any transfer, never reading as an
// erased part.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <sstream>

#include "capture_console.h"
#include "careless_caller.h"
#include "e2e_machine.h"
#include "eeprom_images.h"
#include "forwarding_platform.h"
#include "interrupts.h"
#include "run_program.h"
#include "sim/sim_machine.h"
#include "test_support.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

// A copy of the bundled bench, whose 06:00.0 is a 0x3813 PCI-to-PCI bridge without a transfer.
fs::path copy_bench(const TempDir& dir) {
  fs::copy(fs::path(KVO_SOURCE_DIR) / "examples", dir / "bench", fs::copy_options::recursive);
  return dir / "bench" / "bench.toml";
}

// Trace lines that write (configuration, port or memory).
std::vector<std::string> write_lines(const fs::path& trace) {
  std::vector<std::string> writes;
  std::istringstream lines(read_text(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" W") != std::string::npos) writes.push_back(line);
  }
  return writes;
}

TEST(UntouchedChip, ChipWithoutATransferIsRefusedBeforeAnyAccess) {
  const std::vector<std::string> runs[] = {
      {"--verify", "p2p.orig", "--device", "06:00.0"},
      {"-s", "out.bin", "-d", "4"},
      {"-s", "out.bin", "-d", "4", "-i"},
      {"-l", "image.bin", "-d", "4"},
      {"--load", "image.bin", "--device", "06:00.0", "--changed-only", "--backup", "out.bin"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front() + " " + args[1]);
    TempDir dir;
    const fs::path machine = copy_bench(dir);
    const fs::path image = dir / "bench" / "images" / "p2p-bridge-3813.bin";
    const auto before = read_bytes(image);
    write_bytes(dir / "p2p.orig", before);
    write_bytes(dir / "image.bin", pattern_bytes(256, 3));
    const RunResult r = run_kvoeep(
        args, "",
        {{"KVOEEP_MACHINE", machine.string()}, {"KVOEEP_TRACE", (dir / "trace.txt").string()}},
        dir.path());
    EXPECT_EQ(r.output,
              "Selected: 0059 4d17 [b:06 s:00 f:00]\n"
              "** 3813 EEPROM read/write from/to a file not implemented yet\n"
              "  -- KvoEep halted (error 05) --\n");
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(write_lines(dir / "trace.txt"), std::vector<std::string>{});
    EXPECT_EQ(read_bytes(image), before);
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
  }
}

// The line a run on 02:00.0 ends with when its image exists but cannot be read.
std::string unreadable_line(const fs::path& machine, const fs::path& image, const char* reason) {
  return "ERROR: Machine file \"" + machine.string() + "\": device 02:00.0: EEPROM image \"" +
         image.string() + "\" cannot be read (" + reason + ")\n  -- KvoEep halted (error 05) --\n";
}

// Each run that reads the EEPROM ends with exit 5 and the reason before it reads a value; the
// image stays as it was, and no file is made from what was not read.
TEST(UntouchedChip, ImageThatCannotBeReadStopsTheRunBeforeAnyTransfer) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } runs[] = {
      {"save", {"-s", "out.bin", "-d", "1"}},
      {"verify", {"--verify", "image.bin", "-d", "1"}},
      {"load with a backup", {"-l", "image.bin", "-d", "1", "--backup", "out.bin"}},
      {"capture", {"--capture", "out.bin"}},
  };
  const struct {
    const char* name;
    void (*make)(const fs::path& image);
    const char* reason;
  } images[] = {
      {"folder", [](const fs::path& image) { fs::create_directory(image); }, "it is a folder"},
      {"FIFO", [](const fs::path& image) { mkfifo(image.c_str(), 0644); },
       "it is not a regular file"},
      {"I/O error",  // this memory has nothing mapped at offset 0
       [](const fs::path& image) { fs::create_symlink("/proc/self/mem", image); },
       "Input/output error"},
  };
  for (const auto& image_case : images) {
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(image_case.name) + ", " + run.name);
      TempDir dir;
      const auto machine = write_chip_machine(dir, {0x4726});
      image_case.make(dir / "eeprom.bin");
      const fs::file_type made = fs::symlink_status(dir / "eeprom.bin").type();
      write_bytes(dir / "image.bin", pattern_bytes(88, 4));
      const RunResult r =
          run_kvoeep(run.args, "", {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
      EXPECT_EQ(r.exit_code, 5) << r.output;
      EXPECT_TRUE(
          r.output.ends_with(unreadable_line(machine, dir / "eeprom.bin", image_case.reason)))
          << r.output;
      EXPECT_FALSE(fs::exists(dir / "out.bin"));
      EXPECT_EQ(fs::symlink_status(dir / "eeprom.bin").type(), made);  // not written over
    }
  }
}

// Files the user may not read, as the user nobody (when this process may run as that user):
// the chip's image stops the run before any transfer; a file to load is named with the reason.
TEST(UntouchedChip, FilesTheUserMayNotReadStopTheRun) {
  const auto nobody = nobody_account();
  if (!nobody) GTEST_SKIP() << "needs root and the user nobody";
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  write_bytes(dir / "eeprom.bin", pattern_bytes(512, 5));
  write_bytes(dir / "secret.bin", pattern_bytes(88, 6));
  chmod((dir / "secret.bin").c_str(), 0);
  chown(dir.path().c_str(), nobody->first, nobody->second);
  chmod(dir.path().c_str(), 0755);
  Caller load = caller_on(machine, dir.path(), {"-l", "secret.bin", "-d", "1"});
  load.as_user = nobody;
  const CallerResult loaded = run_caller(load);
  EXPECT_EQ(loaded.exit_code, 5) << loaded.output;
  EXPECT_TRUE(
      loaded.output.ends_with("ERROR: Unable to load file \"secret.bin\": Permission "
                              "denied\n  -- KvoEep halted (error 05) --\n"))
      << loaded.output;

  chmod((dir / "eeprom.bin").c_str(), 0);
  Caller save = caller_on(machine, dir.path(), {"-s", "out.bin", "-d", "1"});
  save.as_user = nobody;
  const CallerResult r = run_caller(save);
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_TRUE(r.output.ends_with(unreadable_line(machine, dir / "eeprom.bin", "Permission denied")))
      << r.output;
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

// `ulimit -n` at every small limit: a save either writes what the EEPROM holds or fails with
// its reason; the image is never taken as an erased part. Some limit stops it at the image.
TEST(UntouchedChip, SaveUnderEveryDescriptorLimitSavesTheImageOrFails) {
  if (ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizers need descriptors of their own and report falsely";
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  const auto eeprom = pattern_bytes(512, 6);
  write_bytes(dir / "eeprom.bin", eeprom);
  const std::vector<std::uint8_t> saved(eeprom.begin(), eeprom.begin() + 88);
  bool stopped_at_the_image = false;
  bool saved_once = false;
  for (rlim_t limit = 3; limit <= 16; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    fs::remove(dir / "out.bin");
    Caller caller = caller_on(machine, dir.path(), {"-s", "out.bin", "-d", "1"});
    caller.open_files_limit = limit;
    const CallerResult r = run_caller(caller);
    if (r.exit_code == 127) continue;  // the loader could not open the program's libraries
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
    if (r.exit_code == 0) {
      EXPECT_EQ(read_bytes(dir / "out.bin"), saved);
      saved_once = true;
      continue;
    }
    EXPECT_EQ(r.exit_code, 5) << r.output;
    EXPECT_NE(r.output.find("(Too many open files)"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
    if (r.output.ends_with(unreadable_line(machine, dir / "eeprom.bin", "Too many open files"))) {
      stopped_at_the_image = true;
    }
  }
  EXPECT_TRUE(stopped_at_the_image);
  EXPECT_TRUE(saved_once);
  EXPECT_EQ(read_bytes(dir / "eeprom.bin"), eeprom);
}

// SIGTERM comes with the first register access after the chip's EEPROM was read in: the
// presence test's, which on some chips writes the EEPROM and puts the tested value back.
class SignalInPresenceTest final : public platform::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  std::optional<std::string> read_eeprom_contents(std::uint8_t bus, std::uint8_t devfn) override {
    armed_ = true;
    return ForwardingPlatform::read_eeprom_contents(bus, devfn);
  }
  std::uint32_t window_read(platform::PhysWindow window, unsigned width) override {
    if (armed_) {
      armed_ = false;
      std::raise(SIGTERM);
    }
    return ForwardingPlatform::window_read(window, width);
  }

 private:
  bool armed_ = false;
};

// A load holds signals from its presence test on: the test runs to its end, and the load
// stops before its first value with nothing written.
TEST(UntouchedChip, SignalDuringALoadsPresenceTestWaitsForIt) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  const auto eeprom = pattern_bytes(512, 7);
  write_bytes(dir / "eeprom.bin", eeprom);
  write_bytes(dir / "image.bin", pattern_bytes(88, 8));
  app::install_interrupt_handlers();
  platform::set_current_platform(
      std::make_unique<SignalInPresenceTest>(sim::make_machine_file_platform(machine.string())));
  CaptureConsole console;
  const int code =
      app::run_program({"kvoeep", "--load", (dir / "image.bin").string(), "-d", "1"}, console);
  platform::reset_current_platform();
  app::release_interrupts();
  std::signal(SIGTERM, SIG_DFL);
  EXPECT_EQ(code, 5) << console.output();
  EXPECT_NE(console.output().find("ERROR: Interrupted at offset:00\n"), std::string::npos)
      << console.output();
  EXPECT_EQ(read_bytes(dir / "eeprom.bin"), eeprom);
}

}  // namespace
}  // namespace kvo::test
