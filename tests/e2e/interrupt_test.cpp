// SPDX-License-Identifier: MIT
// Interrupt signals during a run: a transfer stops between two values, nothing half done.
#include <gtest/gtest.h>

#include <regex>

#include "capture_console.h"
#include "e2e_machine.h"
#include "eeprom_images.h"
#include "forwarding_platform.h"
#include "interrupts.h"
#include "platform.h"
#include "run_program.h"
#include "running_program.h"
#include "sim/sim_machine.h"
#include "test_support.h"

namespace kvo::test {
namespace {

const std::string HALT_05 = "  -- KvoEep halted \\(error 05\\) --\n";  // as a regular expression

// Chips whose controller or link answers slowly: a whole transfer takes many seconds of
// real time, one value a few milliseconds, so a signal sent at the first progress mark
// always arrives while values are still moving.
ChipSetup slow_switch() {
  return board_paced(0x2620);
}
ChipSetup slow_spi_bridge() {
  return board_paced(0x2350);
}

bool no_temporary_files(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().find(".kvoeep-") != std::string::npos) return false;
  }
  return true;
}

// The offset in "ERROR: Interrupted at offset:XX", or -1 when the line is not there.
long interrupted_offset(const std::string& output) {
  std::smatch found;
  if (!std::regex_search(output, found, std::regex("ERROR: Interrupted at offset:([0-9A-F]+)\n"))) {
    return -1;
  }
  return std::stol(found[1].str(), nullptr, 16);
}

struct LoadCase {
  const char* name;
  int signal;
  ChipSetup chip;
  std::size_t file_size;
  std::string mark;   // printed once values move
  long least_offset;  // 1: the mark follows the first value's start; 0: it may precede it
  std::string tail;   // what follows the interrupt line (regular expression)
  unsigned width;     // bytes of the value, as the file stores them (2: the EEPROM's own order)
};

TEST(Interrupt, LoadStopsBetweenValuesWithEverythingBeforeWritten) {
  const LoadCase cases[] = {
      {"register image, SIGINT", SIGINT, slow_switch(), 12180,
       "Writing data to EEPROM....00%\b\b\b", 1, " -- Complete \\([0-9.]+ sec\\) --\n" + HALT_05,
       4},
      {"register image, SIGHUP", SIGHUP, slow_switch(), 12180,
       "Writing data to EEPROM....00%\b\b\b", 1, " -- Complete \\([0-9.]+ sec\\) --\n" + HALT_05,
       4},
      {"whole EEPROM, SIGTERM", SIGTERM, slow_spi_bridge(), 8192,
       "Loading EEPROM data (8192 bytes) from file...\n", 0, HALT_05, 2},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto machine = write_chip_machine(dir, c.chip);
    const auto before = pattern_bytes(eeprom_size_for(c.chip.chip), 3);
    write_bytes(dir / "eeprom.bin", before);
    const auto file = pattern_bytes(c.file_size, 4);
    write_bytes(dir / "image.bin", file);

    RunningProgram run({"-l", "image.bin", "-d", "1"}, machine, dir.path());
    ASSERT_TRUE(run.wait_for(c.mark));
    run.send(c.signal);
    const RunResult r = run.finish();

    EXPECT_EQ(r.exit_code, 5) << r.output;
    const long offset = interrupted_offset(r.output);
    ASSERT_GE(offset, c.least_offset) << r.output;
    ASSERT_LT(offset, static_cast<long>(c.file_size)) << r.output;
    const std::string after_mark = r.output.substr(r.output.find(c.mark) + c.mark.size());
    EXPECT_TRUE(std::regex_match(after_mark,
                                 std::regex("ERROR: Interrupted at offset:[0-9A-F]+\n" + c.tail)))
        << after_mark;
    // Values below the offset hold the file, the rest of the EEPROM what it held: the value
    // at the offset was not started, and no CRC was computed.
    auto expected = before;
    const auto written = register_file_from_eeprom(file, static_cast<std::size_t>(offset), c.width);
    std::copy(written.begin(), written.end(), expected.begin());
    EXPECT_EQ(read_bytes(dir / "eeprom.bin"), expected);
  }
}

// A run started with a signal ignored (nohup, trap '' HUP, a job a script starts with &) keeps
// it ignored: the hang-up of the terminal it was started from does not stop the load.
TEST(Interrupt, SignalTheRunWasStartedIgnoringDoesNotStopTheLoad) {
  struct IgnoredCase {
    const char* name;
    int signal;
    std::vector<int> ignored;
    int exit_code;
  } cases[] = {
      {"under nohup, the hang-up", SIGHUP, {SIGHUP}, 0},
      {"started with &, the interrupt key", SIGINT, {SIGINT, SIGQUIT}, 0},
      {"not ignored, the hang-up stops it", SIGHUP, {}, 5},
  };
  for (const IgnoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto machine = write_chip_machine(dir, slow_switch());
    const auto before = pattern_bytes(eeprom_size_for(0x2620), 3);
    write_bytes(dir / "eeprom.bin", before);
    const auto file = pattern_bytes(2048, 4);
    write_bytes(dir / "image.bin", file);
    RunningProgram run({"-l", "image.bin", "-d", "1"}, machine, dir.path(), c.ignored);
    ASSERT_TRUE(run.wait_for("Writing data to EEPROM....00%\b\b\b"));
    run.send(c.signal);
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    const auto eeprom = read_bytes(dir / "eeprom.bin");
    const auto held = register_file_from_eeprom(eeprom, file.size(), 4);
    EXPECT_EQ(held == file, c.exit_code == 0);
    EXPECT_EQ(r.output.find("Interrupted") == std::string::npos, c.exit_code == 0) << r.output;
  }
}

TEST(Interrupt, SaveStopsAndKeepsTheEarlierFile) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, slow_switch());
  write_bytes(dir / "eeprom.bin", pattern_bytes(eeprom_size_for(0x2620), 9));
  write_file(dir / "out.bin", "earlier save");
  RunningProgram run({"-s", "out.bin", "-d", "1"}, machine, dir.path());
  const std::string mark = "Writing EEPROM data to file \"out.bin\".....";
  ASSERT_TRUE(run.wait_for(mark));
  run.send(SIGTERM);
  const RunResult r = run.finish();
  EXPECT_EQ(r.exit_code, 5);
  const std::string after_mark = r.output.substr(r.output.find(mark) + mark.size());
  EXPECT_TRUE(std::regex_match(
      after_mark, std::regex("failed\nERROR: Interrupted at offset:[0-9A-F]+\n" + HALT_05)))
      << after_mark;
  EXPECT_EQ(read_text(dir / "out.bin"), "earlier save");
  EXPECT_TRUE(no_temporary_files(dir));
}

// A verify prints nothing while it reads, so the signal comes in-process, before the verify
// starts; the verify stops before its first value, as it would before any other.
TEST(Interrupt, VerifyStopsBeforeItsNextValue) {
  for (const std::uint16_t chip : {0x4726, 0x2350}) {
    SCOPED_TRACE(chip);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {chip});
    write_bytes(dir / "image.bin", pattern_bytes(8, 1));
    platform::set_current_platform(sim::make_machine_file_platform(machine.string()));
    app::install_interrupt_handlers();
    app::hold_interrupts();
    ASSERT_EQ(raise(SIGINT), 0);
    CaptureConsole console;
    const int code = app::run_program(
        {"kvoeep", "--verify=" + (dir / "image.bin").string(), "-d", "1"}, console);
    app::release_interrupts();
    platform::reset_current_platform();
    EXPECT_EQ(code, 5);
    char selected[64];
    std::snprintf(selected, sizeof selected, "Selected: %04x 2c6f [b:02 s:00 f:00]\n", chip);
    EXPECT_EQ(console.output(), std::string(selected) +
                                    "ERROR: Interrupted at offset:00\n"
                                    "  -- KvoEep halted (error 05) --\n");
  }
}

// Raises SIGTERM at the first access that writes after the load's values are in (the first
// flush): for a chip with a CRC, inside the CRC step; for the others, during the write-back.
class SignalAfterValues final : public platform::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  void window_write(platform::PhysWindow window, std::uint32_t value, unsigned width) override {
    if (armed_) {
      armed_ = false;
      (void)raise(SIGTERM);
    }
    ForwardingPlatform::window_write(window, value, width);
  }
  bool flush() override {
    if (!raised_) {
      raised_ = true;
      armed_ = true;
    }
    const bool flushed = ForwardingPlatform::flush();
    if (armed_) {  // nothing written after the values: the signal comes during the write-back
      armed_ = false;
      (void)raise(SIGTERM);
    }
    return flushed;
  }

 private:
  bool armed_ = false;
  bool raised_ = false;
};

// A signal after the last value: the load goes on to its end (the CRC, the write-back), says
// so, and ends with its own exit code; the EEPROM holds the file.
TEST(Interrupt, SignalAfterTheLastValueFinishesTheLoad) {
  struct Case {
    std::uint16_t chip;
    std::size_t file_size;
    std::string end;
  };
  const Case cases[] = {
      {0x2620, 12176,
       R"(Calculate & update CRC\.\.\.\.Ok \(CRC=[0-9A-F]{8}\)\n -- Complete \([0-9.]+ sec\) --\n)"},
      {0x2350, 8192, R"(\.\.\.Done\n\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {c.chip});
    const auto file = pattern_bytes(c.file_size, 6);
    write_bytes(dir / "image.bin", file);
    platform::set_current_platform(
        std::make_unique<SignalAfterValues>(sim::make_machine_file_platform(machine.string())));
    app::install_interrupt_handlers();
    CaptureConsole console;
    const int code =
        app::run_program({"kvoeep", "--load=" + (dir / "image.bin").string(), "-d", "1"}, console);
    app::release_interrupts();
    platform::reset_current_platform();
    EXPECT_EQ(code, 0) << console.output();
    EXPECT_TRUE(std::regex_search(
        console.output(),
        std::regex(
            c.end +
            "WARNING: Interrupted after the last value; the EEPROM holds the whole file\n$")))
        << console.output();
    const auto eeprom = read_bytes(dir / "eeprom.bin");
    const unsigned width = c.chip == 0x2620 ? 4 : 2;
    EXPECT_EQ(std::vector<std::uint8_t>(eeprom.begin(), eeprom.begin() + c.file_size),
              register_file_from_eeprom(file, c.file_size, width));
    if (c.chip == 0x2620) {
      EXPECT_EQ(le32(eeprom, c.file_size), image_crc(eeprom, c.file_size));
    }
  }
}

TEST(Interrupt, SignalAtThePromptEndsTheRunBeforeAnythingIsTouched) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x4726});
    RunningProgram run({"-s", "out.bin"}, machine, dir.path());
    ASSERT_TRUE(run.wait_for("Device selection --> "));
    run.send(signal_number);
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, 128 + signal_number) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "eeprom.bin"));
    EXPECT_TRUE(no_temporary_files(dir));
  }
}

}  // namespace
}  // namespace kvo::test
