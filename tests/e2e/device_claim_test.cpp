// SPDX-License-Identifier: MIT
// Two runs on one chip: the second is refused before it touches anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "capture_console.h"
#include "e2e_machine.h"
#include "eeprom_images.h"
#include "linux_fake_sysfs.h"
#include "platform.h"
#include "run_program.h"
#include "running_program.h"
#include "service.h"
#include "test_support.h"

namespace kvo::test {
namespace {

const std::string IN_USE =
    "ERROR: Device is in use by another kvoeep run\n  -- KvoEep halted (error 04) --\n";

RunResult run_in(const TempDir& dir, const std::filesystem::path& machine,
                 const std::vector<std::string>& args) {
  return run_kvoeep(args, "", {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
}

TEST(DeviceClaim, SecondRunIsRefusedWhileTheFirstHoldsTheChip) {
  TempDir dir;
  // A slow controller: the first load is still writing when the second run starts.
  const auto machine = write_chip_machine(dir, board_paced(0x2620));
  const auto before = pattern_bytes(16384, 1);
  write_bytes(dir / "eeprom.bin", before);
  write_bytes(dir / "image.bin", pattern_bytes(12180, 2));
  RunningProgram first({"-l", "image.bin", "-d", "1"}, machine, dir.path());
  ASSERT_TRUE(first.wait_for("Writing data to EEPROM....00%"));

  const RunResult load = run_in(dir, machine, {"-l", "image.bin", "-d", "1"});
  EXPECT_EQ(load.output, IN_USE);
  EXPECT_EQ(load.exit_code, 4);
  const RunResult save = run_in(dir, machine, {"-s", "out.bin", "-d", "1"});
  EXPECT_EQ(save.output, IN_USE);
  EXPECT_EQ(save.exit_code, 4);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));

  first.send(SIGINT);
  EXPECT_EQ(first.finish().exit_code, 5);
  write_chip_machine(dir, {0x2620});  // the same file, quick now
  const RunResult after = run_in(dir, machine, {"-s", "out.bin", "-d", "1"});
  EXPECT_EQ(after.exit_code, 0) << after.output;
}

TEST(DeviceClaim, RefusedRunLeavesTheEepromAlone) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  const auto before = pattern_bytes(512, 3);
  write_bytes(dir / "eeprom.bin", before);
  write_bytes(dir / "image.bin", pattern_bytes(88, 4));
  // Another run's lock, as a run holds it on the chip's EEPROM image.
  const int fd = open((dir / "eeprom.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const RunResult r = run_in(dir, machine, {"-l", "image.bin", "-d", "1"});
  close(fd);
  EXPECT_EQ(r.output, IN_USE);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(read_bytes(dir / "eeprom.bin"), before);
}

// On Linux the lock is the function's sysfs config file: held by another run, this one
// writes nothing to the chip.
TEST(DeviceClaim, OnLinuxAFunctionAnotherRunHoldsIsLeftAlone) {
  FakeSysfs tree;
  const auto chip = tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  const auto config_before = read_bytes(chip / "config");
  TempDir dir;
  write_bytes(dir / "image.bin", pattern_bytes(88, 4));
  const int fd = open((chip / "config").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  platform::set_current_platform(
      platform::make_tracing_platform(tree.platform(), (dir / "trace.txt").string()));
  CaptureConsole console;
  const int code =
      app::run_program({"kvoeep", "--load=" + (dir / "image.bin").string(), "-d", "1"}, console);
  platform::reset_current_platform();
  service::reset_service();
  close(fd);
  EXPECT_EQ(console.output(), IN_USE);
  EXPECT_EQ(code, 4);
  const std::string trace = read_text(dir / "trace.txt");
  EXPECT_EQ(trace.find("cfg W"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("mem "), std::string::npos) << trace;
  EXPECT_EQ(read_bytes(chip / "config"), config_before);
}

// A run that waits at the prompt has read the bench already; another run may load the chip
// meanwhile. Once the first run holds the chip it works on what the second one left.
TEST(DeviceClaim, RunWorksOnWhatTheRunBeforeItLeft) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  write_bytes(dir / "eeprom.bin", pattern_bytes(512, 5));
  const auto loaded = pattern_bytes(88, 6);
  write_bytes(dir / "image.bin", loaded);
  RunningProgram waiting({"-s", "out.bin"}, machine, dir.path());
  ASSERT_TRUE(waiting.wait_for("Device selection --> "));

  const RunResult load = run_in(dir, machine, {"-l", "image.bin", "-d", "1"});
  ASSERT_EQ(load.exit_code, 0) << load.output;
  waiting.type_line("1");
  const RunResult save = waiting.finish();
  EXPECT_EQ(save.exit_code, 0) << save.output;
  EXPECT_EQ(read_bytes(dir / "out.bin"), loaded);
}

// Three local-bus chips of one bench: 02:00.0 writes slowly at a board's pace (a load lasts
// about half a second), 03:00.0 quickly with its own image, 04:00.0 shares 02's image.
std::filesystem::path write_three_chip_bench(const TempDir& dir) {
  struct Chip {
    const char* location;
    const char* address;
    const char* image;
    const char* write_cycle_us;
  };
  const Chip chips[] = {{"02:00.0", "0xFE000000", "slow.bin", "10000"},
                        {"03:00.0", "0xFE001000", "quick.bin", "0"},
                        {"04:00.0", "0xFE002000", "slow.bin", "10000"}};
  std::string text = "[machine]\nreal_time = true\n";
  for (const Chip& chip : chips) {
    text +=
        std::string("[[device]]\nlocation = \"") + chip.location +
        "\"\nvendor = 0x2C6F\ndevice = 0x4726\nbars = [ { size = 0x200, address = " + chip.address +
        ", type = \"mem32\" } ]\nmodel = \"local-bus\"\neeprom = { image = \"" + chip.image +
        "\", size = 512, write_cycle_us = " + chip.write_cycle_us + " }\n";
  }
  write_file(dir / "bench.toml", text);
  write_bytes(dir / "slow.bin", pattern_bytes(512, 7));
  write_bytes(dir / "quick.bin", pattern_bytes(512, 8));
  write_bytes(dir / "for-slow.bin", pattern_bytes(88, 9));
  write_bytes(dir / "for-quick.bin", pattern_bytes(88, 10));
  return dir / "bench.toml";
}

// Temporary files a write-back left behind, if any.
bool temporaries_left(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with(".kvoeep-")) return true;
  }
  return false;
}

const std::string WRITING = "Writing data to EEPROM....00%";

// A load on another chip of the bench runs while the first one loads, and each image ends up
// with what its own load wrote: neither run writes back the other's image.
TEST(DeviceClaim, RunsOnDifferentChipsOfOneBenchGoOnTogether) {
  TempDir dir;
  const auto machine = write_three_chip_bench(dir);
  RunningProgram slow({"--load", "for-slow.bin", "--device", "02:00.0"}, machine, dir.path());
  ASSERT_TRUE(slow.wait_for(WRITING));
  const RunResult quick = run_in(dir, machine, {"--load", "for-quick.bin", "--device", "03:00.0"});
  EXPECT_EQ(quick.exit_code, 0) << quick.output;
  const RunResult slow_end = slow.finish();
  EXPECT_EQ(slow_end.exit_code, 0) << slow_end.output;

  for (const auto& [file, chip] :
       {std::pair{"for-slow.bin", "02:00.0"}, std::pair{"for-quick.bin", "03:00.0"}}) {
    const RunResult verify = run_in(dir, machine, {"--verify", file, "--device", chip});
    EXPECT_EQ(verify.exit_code, 0) << chip << ": " << verify.output;
  }
  EXPECT_FALSE(temporaries_left(dir));
}

// A second run on the chip, or on a device whose EEPROM image is the chip's, is refused and
// touches nothing; the first load completes into an image that is whole.
TEST(DeviceClaim, SameChipOrSharedImageIsRefusedWhileALoadRuns) {
  for (const char* second : {"02:00.0", "04:00.0"}) {
    SCOPED_TRACE(second);
    TempDir dir;
    const auto machine = write_three_chip_bench(dir);
    RunningProgram slow({"--load", "for-slow.bin", "--device", "02:00.0"}, machine, dir.path());
    ASSERT_TRUE(slow.wait_for(WRITING));
    const RunResult refused = run_in(dir, machine, {"--load", "for-quick.bin", "--device", second});
    EXPECT_EQ(refused.output, IN_USE);
    EXPECT_EQ(refused.exit_code, 4);
    const RunResult slow_end = slow.finish();
    EXPECT_EQ(slow_end.exit_code, 0) << slow_end.output;

    EXPECT_EQ(run_in(dir, machine, {"--verify", "for-slow.bin", "--device", "02:00.0"}).exit_code,
              0);
    EXPECT_EQ(read_bytes(dir / "slow.bin").size(), 512u);
    EXPECT_EQ(read_bytes(dir / "quick.bin"), pattern_bytes(512, 8));
    EXPECT_FALSE(temporaries_left(dir));
  }
}

// Two chips whose machine file names one image for both: each run on either is alone and goes
// on, whether the image exists or is made by the first write; both see the one EEPROM.
TEST(DeviceClaim, ChipsSharingOneImageAreNotInUseByEachOther) {
  for (const bool image_exists : {true, false}) {
    SCOPED_TRACE(image_exists ? "image exists" : "image made by the first write");
    TempDir dir;
    std::string text = "[machine]\naccess_ns = 0\n";
    for (const char* at : {"02:00.0", "04:00.0"}) {
      text += std::string("[[device]]\nlocation = \"") + at +
              "\"\nvendor = 0x2C6F\ndevice = 0x4726\nbars = [ { size = 0x200, address = " +
              (at[1] == '2' ? "0xFE000000" : "0xFE001000") +
              ", type = \"mem32\" } ]\nmodel = \"local-bus\"\n"
              "eeprom = { image = \"shared.bin\", size = 512, write_cycle_us = 0 }\n";
    }
    write_file(dir / "bench.toml", text);
    if (image_exists) write_bytes(dir / "shared.bin", pattern_bytes(512, 3));
    const auto file = pattern_bytes(88, 4);
    write_bytes(dir / "image.bin", file);
    const RunResult load = run_in(dir, dir / "bench.toml", {"-l", "image.bin", "-d", "2"});
    EXPECT_EQ(load.exit_code, 0) << load.output;
    const RunResult save = run_in(dir, dir / "bench.toml", {"-s", "out.bin", "-d", "1"});
    EXPECT_EQ(save.exit_code, 0) << save.output;
    EXPECT_EQ(read_bytes(dir / "out.bin"), file);
  }
}

// A function of a switch described with a model and an image of its own reaches the switch's
// image too: a run on it claims both, and when neither is made yet both stand for the one
// folder they are to be made in. The run holds that folder once; it is not in use by itself.
TEST(DeviceClaim, ARunClaimingOneFolderForTwoImagesIsNotInUseByItself) {
  TempDir dir;
  write_file(dir / "bench.toml",
             "[machine]\naccess_ns = 0\n"
             "[[device]]\nlocation = \"04:00.0\"\nvendor = 0x2C6F\ndevice = 0x2620\n"
             "header_type = 1\npcie = { port_type = 5 }\nconfig = { \"0x18\" = 0x00050504 }\n"
             "bars = [ { size = 0x40000, address = 0xFD000000, type = \"mem32\" } ]\n"
             "model = \"switch\"\ncommand_us = 0\n"
             "eeprom = { image = \"upstream.bin\", size = 16384, write_cycle_us = 0 }\n"
             "[[device]]\nlocation = \"05:02.0\"\nvendor = 0x2C6F\ndevice = 0x2620\n"
             "model = \"switch\"\ncommand_us = 0\n"
             "eeprom = { image = \"function.bin\", size = 16384, write_cycle_us = 0 }\n");
  const RunResult save = run_in(dir, dir / "bench.toml", {"-s", "out.bin", "--device", "05:02.0"});
  EXPECT_EQ(save.exit_code, 0) << save.output;
  EXPECT_EQ(read_bytes(dir / "out.bin"), std::vector<std::uint8_t>(12180, 0xFF));
}

// A switch's upstream port whose bus numbers name its own bus as the secondary one forwards to
// no bus it could serve: a chip of the same IDs beside it on that bus is a chip of its own,
// and a slow load into that chip holds its own image only, so a save of the switch goes on.
TEST(DeviceClaim, ASwitchForwardingToNoOtherBusServesNoChipBesideIt) {
  TempDir dir;
  std::string text = "[machine]\nreal_time = true\n";
  const std::pair<const char*, const char*> chips[] = {{"04:00.0", "0xFD000000"},
                                                       {"04:01.0", "0xFC000000"}};
  for (const auto& [at, bar] : chips) {
    const bool upstream = std::string(at) == "04:00.0";
    text += std::string("[[device]]\nlocation = \"") + at +
            "\"\nvendor = 0x2C6F\ndevice = 0x2620\n" +
            (upstream ? "header_type = 1\npcie = { port_type = 5 }\n"
                        "config = { \"0x18\" = 0x00040404 }\n"
                      : "") +
            "bars = [ { size = 0x40000, address = " + bar +
            ", type = \"mem32\" } ]\nmodel = \"switch\"\ncommand_us = 100\n"
            "eeprom = { image = \"" +
            (upstream ? "upstream.bin" : "chip.bin") + "\", write_cycle_us = 1000 }\n";
  }
  write_file(dir / "bench.toml", text);
  write_bytes(dir / "upstream.bin", pattern_bytes(16384, 1));
  write_bytes(dir / "chip.bin", pattern_bytes(16384, 2));
  write_bytes(dir / "for-chip.bin", pattern_bytes(12180, 3));
  RunningProgram slow({"--load", "for-chip.bin", "--device", "04:01.0"}, dir / "bench.toml",
                      dir.path());
  ASSERT_TRUE(slow.wait_for(WRITING));
  const RunResult save = run_in(dir, dir / "bench.toml", {"-s", "out.bin", "--device", "04:00.0"});
  EXPECT_EQ(save.exit_code, 0) << save.output;
  slow.send(SIGTERM);  // the load has shown what it had to; it stops between two values
  (void)slow.finish();
}

// An image that cannot be read again once the run holds the chip stops the run: what it read
// before may be stale.
TEST(DeviceClaim, ImageThatCannotBeReadAgainStopsTheRun) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  write_bytes(dir / "eeprom.bin", pattern_bytes(512, 5));
  RunningProgram waiting({"-s", "out.bin"}, machine, dir.path());
  ASSERT_TRUE(waiting.wait_for("Device selection --> "));
  std::filesystem::remove(dir / "eeprom.bin");
  std::filesystem::create_directory(dir / "eeprom.bin");
  waiting.type_line("1");
  const RunResult r = waiting.finish();
  EXPECT_EQ(r.exit_code, 5);
  const std::string tail = "ERROR: Machine file \"" + machine.string() +
                           "\": device 02:00.0: EEPROM image \"" + (dir / "eeprom.bin").string() +
                           "\" cannot be read (it is a folder)\n  -- KvoEep halted (error 05) --\n";
  EXPECT_TRUE(r.output.ends_with(tail)) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
}

}  // namespace
}  // namespace kvo::test
