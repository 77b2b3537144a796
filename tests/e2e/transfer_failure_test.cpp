// SPDX-License-Identifier: MIT
// The failure paths of the program run and the transfers, end to end on the simulated board.
#include <gtest/gtest.h>

#include "e2e_machine.h"
#include "eeprom_images.h"
#include "test_support.h"

namespace kvo::test {
namespace {

// Expected first output line per chip, device ID before vendor ID. Most tests here compare the
// whole output with EXPECT_EQ, so each constant carries its own newline and is joined directly to
// the text that must follow it.
const std::string SELECTED_4726 = "Selected: 4726 2c6f [b:02 s:00 f:00]\n";
const std::string SELECTED_2620 = "Selected: 2620 2c6f [b:02 s:00 f:00]\n";
const std::string SELECTED_2350 = "Selected: 2350 2c6f [b:02 s:00 f:00]\n";

// Closing line of a run that halts. The code is padded to two digits, so 5 gives "(error 05)"; the
// tests expect the same number as the exit code. With two digits the text takes 33 characters plus
// the terminator, which fits the 48-byte buffer.
std::string halt(int code) {
  char text[48];
  std::snprintf(text, sizeof text, "  -- KvoEep halted (error %02d) --\n", code);
  return text;
}

// Runs the program inside the temporary folder and passes the machine file through KVOEEP_MACHINE.
// That is why the tests give bare names such as "out.bin" in the arguments and then look for dir /
// "out.bin".
RunResult run_in(const TempDir& dir, const std::filesystem::path& machine,
                 const std::vector<std::string>& args) {
  return run_kvoeep(args, "", {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
}

// A file that cannot be read is named with the reason, before anything reaches the chip.
TEST(LoadFailure, FileThatCannotBeReadStopsBeforeAnything) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  // A folder under the file's name exists but has no bytes to read, so it must produce a different
  // reason from the missing file.
  std::filesystem::create_directory(dir / "folder.bin");
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {{"missing.bin", "No such file or directory"}, {"folder.bin", "Is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = run_in(dir, machine, {"-l", c.file, "-d", "1"});
    EXPECT_EQ(r.output, SELECTED_4726 + "ERROR: Unable to load file \"" + c.file +
                            "\": " + c.reason + "\n" + halt(5));
    EXPECT_EQ(r.exit_code, 5);
    // The test never creates eeprom.bin, so its absence shows that no value was stored. Both cases
    // share the folder, so a write in the first would also show up in the second.
    EXPECT_FALSE(std::filesystem::exists(dir / "eeprom.bin"));
  }
}

TEST(LoadFailure, ShortFileWarnsAndLoadsWhatThereIs) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  // Only 8 of the 88 bytes the layout asks for: a short file earns a warning and exit code 0, and
  // the load line counts the 8 bytes found, not the 88 required.
  write_bytes(dir / "short.bin", pattern_bytes(8, 1));
  const RunResult r = run_in(dir, machine, {"-l", "short.bin", "-d", "1"});
  // The three \b step back over "00%" so that a terminal shows "Ok " in its place, but the
  // captured output keeps both. The time can be compared exactly because accesses on this
  // simulated machine take none.
  EXPECT_EQ(r.output, SELECTED_4726 +
                          "WARNING: File (8 bytes) is less than required size (88 bytes)\n"
                          "Load EEPROM file..........Ok (8 bytes)\n"
                          "Writing data to EEPROM....00%\b\b\bOk \n"
                          " -- Complete (0.00 sec) --\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(LoadFailure, EmptyFileOnACrcChipStillUpdatesTheCrc) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x2620});
  write_bytes(dir / "empty.bin", {});
  const RunResult r = run_in(dir, machine, {"-l", "empty.bin", "-d", "1"});
  // No image existed before the run, so this one comes from the CRC update alone. Its size is
  // asserted first because the CRC below is taken over its first 12176 bytes.
  const auto eeprom = read_bytes(dir / "eeprom.bin");
  ASSERT_EQ(eeprom.size(), 16384u);
  char crc_line[64];
  // The expected CRC is computed from what the EEPROM holds after the run, so the test needs no
  // fixed value. With nothing to write, the data line below goes straight to "Ok " without a
  // percentage.
  std::snprintf(crc_line, sizeof crc_line, "Calculate & update CRC....Ok (CRC=%08X)\n",
                image_crc(eeprom, 12176));
  EXPECT_EQ(r.output, SELECTED_2620 +
                          "WARNING: File (0 bytes) is less than required size (12176 bytes)\n"
                          "Load EEPROM file..........Ok (0 bytes)\n"
                          "Writing data to EEPROM....Ok \n" +
                          crc_line + " -- Complete (0.00 sec) --\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(LoadFailure, WriteProtectedEepromFailsVerificationAtOffsetZero) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726, 0, "", "write_protect = true"});
  // The old contents and the file use different pattern seeds, so the value read back from the
  // protected part differs from the one written.
  const auto before = pattern_bytes(512, 5);
  write_bytes(dir / "eeprom.bin", before);
  auto file = pattern_bytes(88, 6);
  write_bytes(dir / "image.bin", file);
  const RunResult r = run_in(dir, machine, {"-l", "image.bin", "-d", "1"});
  char line[96];
  // Each 16-bit word is printed high byte first, the word at the lower offset leading: file bytes
  // 11 22 33 44 appear as 22114433. Hence the index order 1, 0, 3, 2. A single error line is
  // expected, as this load stops at its first mismatch.
  std::snprintf(line, sizeof line,
                "ERROR: EEPROM offset:00  wrote:%02X%02X%02X%02X  read:%02X%02X%02X%02X\n", file[1],
                file[0], file[3], file[2], before[1], before[0], before[3], before[2]);
  EXPECT_EQ(r.output, SELECTED_4726 +
                          "Load EEPROM file..........Ok (88 bytes)\n"
                          "Writing data to EEPROM....00%\b\b\b" +
                          line + " -- Complete (0.00 sec) --\n" + halt(5));
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(read_bytes(dir / "eeprom.bin"), before);
}

TEST(LoadFailure, WholeEepromMismatchWritesEveryOffsetThenFails) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x2350, 0, "", "write_protect = true"});
  write_bytes(dir / "eeprom.bin", std::vector<std::uint8_t>(8192, 0xFF));
  // The middle word is FFFF, which the protected part already holds, so it reads back correctly
  // and offset 02 gets no error. Only the words at 00 and 04 differ, printed high byte first as
  // 2211 and 4433. The error at 00 does not end the pass: offset 04 is still tried, and the halt
  // comes after "...Done".
  write_bytes(dir / "image.bin", {0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44});
  const RunResult r = run_in(dir, machine, {"-l", "image.bin", "-d", "1"});
  EXPECT_EQ(r.output, SELECTED_2350 +
                          "Loading EEPROM data (6 bytes) from file...\n"
                          "ERROR: Unable to write to EEPROM (offset:00  wrote:2211  read:FFFF)\n"
                          "ERROR: Unable to write to EEPROM (offset:04  wrote:4433  read:FFFF)\n"
                          "...Done\n\n" +
                          halt(5));
  EXPECT_EQ(r.exit_code, 5);
}

TEST(LoadFailure, FileBeyondTheEepromAddressRangeIsRefusedBeforeWriting) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x2620});
  // One byte more than 16 bits can address, but the limit reported is this chip's own reach of
  // 16384 bytes.
  write_bytes(dir / "huge.bin", std::vector<std::uint8_t>(65537, 0));
  const RunResult r = run_in(dir, machine, {"-l", "huge.bin", "-d", "1"});
  EXPECT_EQ(r.output, SELECTED_2620 +
                          "ERROR: File (65537 bytes) is larger than the EEPROM this chip can "
                          "address (16384 bytes)\n" +
                          halt(5));
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_FALSE(std::filesystem::exists(dir / "eeprom.bin"));
}

TEST(Presence, AbsentEepromStopsWithoutIgnoreAndWarnsWithIt) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726, 0, "", "present = false"});
  const RunResult stop = run_in(dir, machine, {"-s", "out.bin", "-d", "1"});
  EXPECT_EQ(
      stop.output,
      SELECTED_4726 + "ERROR: KVO chip reports no EEPROM present, unable to continue\n" + halt(6));
  EXPECT_EQ(stop.exit_code, 6);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));

  // The same command with -i: the halt with code 6 becomes a warning and the save goes on. The
  // first run was checked to leave no out.bin, so the file read below comes from this one.
  const RunResult go_on = run_in(dir, machine, {"-s", "out.bin", "-d", "1", "-i"});
  EXPECT_EQ(go_on.output, SELECTED_4726 +
                              "WARNING: KVO chip reports no EEPROM present, ignoring\n"
                              "Writing EEPROM data to file \"out.bin\".....Ok (88 bytes)\n");
  EXPECT_EQ(go_on.exit_code, 0);
  // The absent part reads as all ones, so the ignored condition yields a full-length file of FF
  // and exit code 0.
  EXPECT_EQ(read_bytes(dir / "out.bin"), std::vector<std::uint8_t>(88, 0xFF));
}

TEST(Refusal, ChipsTheLayoutTableDoesNotKnow) {
  TempDir dir;
  // Written by hand because this device is a bridge of another vendor with no EEPROM entry. The
  // run still selects it, then refuses the transfer with code 5 and makes no file.
  write_file(dir / "bench.toml",
             "[[device]]\nlocation = \"02:00.0\"\nvendor = 0x4D17\ndevice = 0x0058\n"
             "header_type = 1\nmodel = \"p2p-bridge\"\n");
  const RunResult r = run_in(dir, dir / "bench.toml", {"-s", "out.bin", "-d", "1"});
  EXPECT_EQ(r.output,
            "Selected: 0058 4d17 [b:02 s:00 f:00]\n"
            "** 3802 EEPROM read/write from/to a file not implemented yet\n" +
                halt(5));
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
}

// One row of the test below. exit_code also picks the checks: on 0 the size of out.bin must equal
// saved, otherwise saved is not looked at and neither out.bin nor eeprom.bin may exist.
struct ExtraCase {
  std::uint16_t chip;
  // Kept as text because it is passed unchanged as the -n argument, which lets a row hold a count
  // too large for 16 bits.
  std::string extra;
  int exit_code;
  std::string line;  // the line that tells the outcome
  std::size_t saved;
  bool backup = false;  // a load saving out.bin first, instead of a save into it
};

TEST(ExtraByteCount, SavedLengthMustFitTheSixteenBitCount) {
  // Builds the refusal for a count that is valid alone but too large once added to the image.
  // 65532 is the largest multiple of four that 16 bits can hold, and saved lengths are rounded up
  // to a multiple of four.
  const auto too_large = [](unsigned extra, unsigned image) {
    return "ERROR: Invalid extra byte count: " + std::to_string(extra) + " bytes after the " +
           std::to_string(image) + "-byte KVO portion exceed the 65532 bytes a save can hold\n" +
           halt(2);
  };
  // The rows sit on both sides of the limit. For the 0x4726, 88 + 65445 = 65533, which rounds up
  // to 65536 and is refused. 65537 exceeds 16 bits by itself, so its message names no image size.
  const ExtraCase cases[] = {
      {0x4726, "5", 0, "Ok (96 bytes)\n", 96},           // (88 + 5 + 3) & ~3
      {0x2621, "1", 0, "Ok (7748 bytes)\n", 7748},       // 7744 plus the CRC dword
      {0x2350, "65535", 0, "...Done\n", 516},            // the whole-EEPROM size applies
      {0x4726, "65448", 2, too_large(65448, 88), 0},     // 88 + 65448 would wrap to 0
      {0x4726, "65445", 2, too_large(65445, 88), 0},     // 65533 rounds up past 16 bits
      {0x2620, "53360", 2, too_large(53360, 12176), 0},  // would save only the CRC dword
      {0x4726, "65537", 2, "ERROR: Invalid extra byte count\n" + halt(2), 0},
      {0x4726, "5", 0, "Ok (96 bytes)\n", 96, true},
      {0x4726, "65448", 2, too_large(65448, 88), 0, true},  // the backup would hold nothing
  };
  for (const ExtraCase& c : cases) {
    SCOPED_TRACE(hex(c.chip) + " -n " + c.extra + (c.backup ? " --backup" : ""));
    // A new folder for each row, so that files left by an accepted row cannot upset the absence
    // checks of a refused one.
    TempDir dir;
    const auto machine = write_chip_machine(dir, {c.chip});
    write_bytes(dir / "image.bin", pattern_bytes(88, 2));
    const std::vector<std::string> args =
        c.backup ? std::vector<std::string>{"-l", "image.bin", "-d",       "1",
                                            "-n", c.extra,     "--backup", "out.bin"}
                 : std::vector<std::string>{"-s", "out.bin", "-d", "1", "-n", c.extra};
    const RunResult r = run_in(dir, machine, args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Only the deciding line is searched for, because the text around it differs between a save
    // and a load with a backup.
    EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    if (c.exit_code == 0) {
      EXPECT_EQ(read_bytes(dir / "out.bin").size(), c.saved);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
      EXPECT_FALSE(std::filesystem::exists(dir / "eeprom.bin"));  // the chip was not written
    }
  }
}

TEST(SaveFailure, ReadFailureNamesTheOffsetAndKeepsTheEarlierFile) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x2620, 0, "stuck_command = true\n"});
  // Stands for a good save made before. The failing run must leave its text intact instead of
  // emptying or replacing it.
  write_file(dir / "out.bin", "earlier save");
  const RunResult r = run_in(dir, machine, {"-s", "out.bin", "-d", "1"});
  EXPECT_EQ(r.output, SELECTED_2620 +
                          "Writing EEPROM data to file \"out.bin\".....failed\n"
                          "ERROR: The EEPROM did not answer (offset:00): no transfer completion\n" +
                          halt(5));
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(read_text(dir / "out.bin"), "earlier save");
  // Besides keeping the old file, the failed save may leave no entry with ".kvoeep-" in its name
  // behind.
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(f.path().filename().string().find(".kvoeep-"), std::string::npos) << f.path();
  }
}

TEST(SaveFailure, ReachBeyondTheControllerFailsInsteadOfSavingAllOnes) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x2620});
  // A part full of FF makes the wrong result hard to spot: ones returned from beyond its end would
  // look just like its real contents.
  write_bytes(dir / "eeprom.bin", std::vector<std::uint8_t>(eeprom_size_for(0x2620), 0xFF));
  // 12176 + 53356 = 65532, exactly the largest length the count check accepts, so the run gets as
  // far as reading. It must then fail at offset 4000 hex, which is 16384, the first byte past what
  // the controller reaches.
  const RunResult r = run_in(dir, machine, {"-s", "out.bin", "-d", "1", "-n", "53356"});
  EXPECT_EQ(r.output, SELECTED_2620 +
                          "Writing EEPROM data to file \"out.bin\".....failed\n"
                          "ERROR: Unable to read EEPROM (offset:4000)\n" +
                          halt(5));
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
}

TEST(SaveFailure, FolderThatCannotTakeTheFile) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  // The expected output has no "Writing EEPROM data" line: the folder is found unusable before the
  // transfer is announced.
  const RunResult r = run_in(dir, machine, {"-s", "no-such-folder/out.bin", "-d", "1"});
  EXPECT_EQ(r.output, SELECTED_4726 +
                          "ERROR: Unable to save file \"no-such-folder/out.bin\": cannot create a "
                          "file in its folder (No such file or directory)\n" +
                          halt(5));
  EXPECT_EQ(r.exit_code, 5);
}

TEST(LoadFailure, CrcUpdateThatFailsFailsTheLoad) {
  TempDir dir;
  // An empty file writes no value; the CRC update, which needs the controller's ready state,
  // cannot be carried out on an absent part. Each ready wait that gives up has lasted 25 ms,
  // even on this machine whose accesses take no time.
  const auto machine = write_chip_machine(dir, {0x2620, 0, "", "present = false"});
  write_bytes(dir / "empty.bin", {});
  // Without -i the run would halt with code 6 at the presence check and never reach the CRC
  // update.
  const RunResult r = run_in(dir, machine, {"-l", "empty.bin", "-d", "1", "-i"});
  // The data step reports Ok because there was nothing to write, yet the failed CRC update alone
  // turns the exit code into 5. The 0.03 sec matches one 25 ms wait shown to two decimals.
  EXPECT_EQ(r.output, SELECTED_2620 +
                          "WARNING: KVO chip reports no EEPROM present, ignoring\n"
                          "WARNING: File (0 bytes) is less than required size (12176 bytes)\n"
                          "Load EEPROM file..........Ok (0 bytes)\n"
                          "Writing data to EEPROM....Ok \n"
                          "Calculate & update CRC....failed\n"
                          "ERROR: Unable to update the EEPROM CRC: the EEPROM did not answer "
                          "(busy, it never became ready)\n"
                          " -- Complete (0.03 sec) --\n" +
                          halt(5));
  EXPECT_EQ(r.exit_code, 5);
}

}  // namespace
}  // namespace kvo::test

namespace kvo::test {
namespace {

TEST(SimulatedBoard, ImageThatCannotBeWrittenIsReportedAtExit) {
  TempDir dir;
  // The image path is relative and its folder does not exist. The message expected below shows it
  // resolved against the folder of the machine file.
  write_file(dir / "bench.toml",
             "[[device]]\nlocation = \"02:00.0\"\nvendor = 0x2C6F\ndevice = 0x4726\n"
             "model = \"local-bus\"\n"
             "bars = [ { size = 0x200, address = 0xFE000000, type = \"mem32\" } ]\n"
             "eeprom = { image = \"no-such-folder/eeprom.bin\", size = 512 }\n");
  write_bytes(dir / "image.bin", pattern_bytes(8, 2));
  const RunResult r = run_kvoeep({"-l", "image.bin", "-d", "1"}, "",
                                 {{"KVOEEP_MACHINE", (dir / "bench.toml").string()}}, dir.path());
  const std::string line =
      "ERROR: Machine file \"" + (dir / "bench.toml").string() + "\": the EEPROM image \"" +
      (dir / "no-such-folder/eeprom.bin").string() +
      "\" of device 02:00.0 could not be written (No such file or directory)\n";
  // Searched for within the output, since the 8-byte file also brings the usual load lines, which
  // this test does not pin down.
  EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_code, 5);  // the values never reached the EEPROM
}

}  // namespace
}  // namespace kvo::test
