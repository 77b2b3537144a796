// SPDX-License-Identifier: MIT
// What a production line trusts: a load writes exactly its file or refuses it before the
// first write, it proves what it stored, a verify passes only a whole file, and the bench's
// own files are never overwritten by a run nor driven by two runs at once.
#include <gtest/gtest.h>

#include <functional>

#include "e2e_machine.h"
#include "eeprom_images.h"
#include "running_program.h"
#include "test_support.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

RunResult run_in(const TempDir& dir, const fs::path& machine,
                 const std::vector<std::string>& args) {
  return run_kvoeep(args, "", {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
}

// The machine of `setup` with an EEPROM of `size` bytes instead of the chip's usual one.
fs::path machine_with_size(const TempDir& dir, const ChipSetup& setup, std::size_t size) {
  const fs::path machine = write_chip_machine(dir, setup);
  std::string text = read_text(machine);
  const std::string usual = "size = " + std::to_string(eeprom_size_for(setup.chip));
  text.replace(text.find(usual), usual.size(), "size = " + std::to_string(size));
  write_file(machine, text);
  return machine;
}

// The switch's EEPROM holding a register image with a valid CRC after it.
Bytes switch_eeprom_with_crc(std::uint32_t seed) {
  Bytes eeprom = pattern_bytes(16384, seed);
  const std::uint32_t crc = image_crc(eeprom, 12176);
  for (int i = 0; i < 4; ++i) eeprom[12176 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return eeprom;
}

// One run on a chip at 02:00.0 whose EEPROM image holds `eeprom` (nothing: no image file).
struct TrustCase {
  const char* name;
  ChipSetup chip;
  std::size_t eeprom_size;  // 0: the chip's usual part
  Bytes eeprom;
  Bytes file;  // image.bin
  std::vector<std::string> args;
  int exit_code;
  std::string must_show;  // a line the output holds
  // What the EEPROM holds afterwards, given what it held before and the file.
  std::function<void(const Bytes& before, const Bytes& after, const Bytes& file)> check;
};

void unchanged(const Bytes& before, const Bytes& after, const Bytes&) {
  EXPECT_EQ(after, before);
}

// The file from offset 0 (width 2 and whole-EEPROM files hold the EEPROM's own bytes), and
// every byte past its end as it was.
void file_then_as_before(const Bytes& before, const Bytes& after, const Bytes& file) {
  Bytes expected = before;
  std::copy(file.begin(), file.end(), expected.begin());
  EXPECT_EQ(after, expected);
}

std::string too_large(std::size_t length, std::size_t reach) {
  return "ERROR: File (" + std::to_string(length) +
         " bytes) is larger than the EEPROM this chip can address (" + std::to_string(reach) +
         " bytes)\n";
}

void run_case(const TrustCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  const fs::path machine = c.eeprom_size != 0 ? machine_with_size(dir, c.chip, c.eeprom_size)
                                              : write_chip_machine(dir, c.chip);
  if (!c.eeprom.empty()) write_bytes(dir / "eeprom.bin", c.eeprom);
  write_bytes(dir / "image.bin", c.file);
  const RunResult r = run_in(dir, machine, c.args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
  EXPECT_NE(r.output.find(c.must_show), std::string::npos) << r.output;
  if (c.exit_code != 0) {
    EXPECT_EQ(r.output.find(" Ok (CRC="), std::string::npos) << r.output;
  }
  if (c.check) c.check(c.eeprom, read_bytes(dir / "eeprom.bin"), c.file);
  EXPECT_FALSE(fs::exists(dir / "backup.bin"));
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

const std::vector<std::string> LOAD = {"-l", "image.bin", "-d", "1"};
const std::vector<std::string> CHANGED_ONLY = {"-l", "image.bin", "-d", "1", "--changed-only"};
const std::vector<std::string> WITH_BACKUP = {"-l", "image.bin", "-d",
                                              "1",  "--backup",  "backup.bin"};
const std::vector<std::string> VERIFY = {"--verify", "image.bin", "-d", "1"};

// A 0x2350 whose 25xx part takes one address byte, as the chip reports.
const ChipSetup ONE_ADDRESS_BYTE{0x2350, 0, "reported_width = 1\n", "address_bytes = 1"};

TEST(TransferTrust, FileLargerThanTheChipAddressesIsRefusedBeforeTheFirstWrite) {
  const TrustCase cases[] = {
      {"Microwire: a switch image on the 0x4726",
       {0x4726},
       0,
       pattern_bytes(512, 1),
       pattern_bytes(12180, 2),
       LOAD,
       5,
       too_large(12180, 512),
       unchanged},
      {"Microwire, changed-only",
       {0x4726},
       0,
       pattern_bytes(512, 1),
       pattern_bytes(516, 2),
       CHANGED_ONLY,
       5,
       too_large(516, 512),
       unchanged},
      {"Microwire with a backup: none is made",
       {0x4726},
       0,
       pattern_bytes(512, 1),
       pattern_bytes(516, 2),
       WITH_BACKUP,
       5,
       too_large(516, 512),
       unchanged},
      {"Microwire, 6 address bits",
       {0x4743},
       0,
       pattern_bytes(128, 1),
       pattern_bytes(132, 2),
       LOAD,
       5,
       too_large(132, 128),
       unchanged},
      {"SPI with one address byte", ONE_ADDRESS_BYTE, 256, pattern_bytes(256, 1),
       pattern_bytes(300, 2), LOAD, 5, too_large(300, 256), unchanged},
      {"controller, register image",
       {0x2620},
       0,
       pattern_bytes(16384, 1),
       pattern_bytes(16388, 2),
       LOAD,
       5,
       too_large(16388, 16384),
       unchanged},
      {"controller, whole EEPROM",
       {0x2632},
       0,
       pattern_bytes(16384, 1),
       pattern_bytes(16386, 2),
       CHANGED_ONLY,
       5,
       too_large(16386, 16384),
       unchanged},
  };
  for (const TrustCase& c : cases) run_case(c);
}

// The fit check's boundary: a file exactly as large as the EEPROM the chip addresses loads.
TEST(TransferTrust, FileExactlyAsLargeAsTheChipAddressesLoads) {
  const TrustCase cases[] = {
      {"Microwire, 8 address bits",
       {0x4726},
       0,
       pattern_bytes(512, 1),
       pattern_bytes(512, 2),
       LOAD,
       0,
       "Ok (512 bytes)",
       file_then_as_before},
      {"Microwire, 6 address bits",
       {0x4743},
       0,
       pattern_bytes(128, 1),
       pattern_bytes(128, 2),
       CHANGED_ONLY,
       0,
       "Ok (128 bytes)",
       file_then_as_before},
      {"SPI with one address byte", ONE_ADDRESS_BYTE, 256, pattern_bytes(256, 1),
       pattern_bytes(256, 2), LOAD, 0, "Loading EEPROM data (256 bytes)", file_then_as_before},
      {"SPI with two address bytes, 64 KiB",
       {0x2350},
       65536,
       pattern_bytes(65536, 1),
       pattern_bytes(65536, 2),
       LOAD,
       0,
       "Loading EEPROM data (65536 bytes)",
       file_then_as_before},
      {"controller, whole EEPROM",
       {0x2632},
       0,
       pattern_bytes(16384, 1),
       pattern_bytes(16384, 2),
       LOAD,
       0,
       "Loading EEPROM data (16384 bytes)",
       file_then_as_before},
  };
  for (const TrustCase& c : cases) run_case(c);
}

TEST(TransferTrust, LoadProvesWhatItStored) {
  Bytes stale_crc = pattern_bytes(16384, 3);  // the dword after the image is no CRC of it
  const Bytes same_as_held = register_file_from_eeprom(stale_crc, 12180, 4);
  const TrustCase cases[] = {
      {"write-protected CRC chip whose stored CRC is stale",
       {0x2620, 0, "", "write_protect = true"},
       0,
       stale_crc,
       same_as_held,
       LOAD,
       5,
       "Calculate & update CRC....failed\nERROR: EEPROM offset:2F90  wrote:",
       unchanged},
      {"the same, changed-only",
       {0x2620, 0, "", "write_protect = true"},
       0,
       stale_crc,
       same_as_held,
       CHANGED_ONLY,
       5,
       "Calculate & update CRC....failed\nERROR: EEPROM offset:2F90  wrote:",
       unchanged},
      // A 93C46 fitted where the layout needs 88 bytes: the image's end lands over its start.
      {"part smaller than the image",
       {0x4726},
       64,
       pattern_bytes(64, 4),
       pattern_bytes(88, 5),
       LOAD,
       5,
       "Ok \nERROR: EEPROM offset:00  wrote:",
       nullptr},
      {"whole-EEPROM part smaller than the file",
       {0x2350},
       256,
       pattern_bytes(256, 4),
       whole_image_bytes(300, 5),
       LOAD,
       5,
       "ERROR: Unable to write to EEPROM (offset:00  wrote:",
       nullptr},
  };
  for (const TrustCase& c : cases) run_case(c);
}

// A Microwire part that never gets ready is read by nothing: the file of zeros its busy line
// used to give verifies nowhere and needs no write nowhere.
TEST(TransferTrust, StuckMicrowirePartFailsEveryTransfer) {
  const ChipSetup stuck{0x4726, 0, "", "stuck_busy = true"};
  const Bytes held = pattern_bytes(512, 16);
  const Bytes zeros(88, 0);
  const TrustCase cases[] = {
      {"save",
       stuck,
       0,
       held,
       zeros,
       {"-s", "out.bin", "-d", "1"},
       5,
       "failed\nERROR: The EEPROM did not answer (offset:00): busy, it never became ready\n",
       unchanged},
      {"verify", stuck, 0, held, zeros, VERIFY, 5,
       "ERROR: The EEPROM did not answer (offset:00): busy, it never became ready\n", unchanged},
      {"changed-only", stuck, 0, held, zeros, CHANGED_ONLY, 5,
       "ERROR: The EEPROM did not answer (offset:00): busy, it never became ready\n", unchanged},
  };
  for (const TrustCase& c : cases) run_case(c);
}

TEST(TransferTrust, BytesPastTheFilesEndKeepTheirValue) {
  const Bytes eeprom_512 = pattern_bytes(512, 6);
  const Bytes eeprom_8k = pattern_bytes(8192, 6);
  const TrustCase cases[] = {
      {"register image covering the image, 2 bytes into its last value",
       {0x4726},
       0,
       eeprom_512,
       pattern_bytes(90, 7),
       LOAD,
       0,
       " -- Complete (",
       file_then_as_before},
      {"register image shorter than the image",
       {0x4726},
       0,
       eeprom_512,
       pattern_bytes(86, 7),
       LOAD,
       0,
       "WARNING: File (86 bytes) is less than required size (88 bytes)\n",
       file_then_as_before},
      {"register image of 3 bytes, changed-only",
       {0x4726},
       0,
       eeprom_512,
       pattern_bytes(3, 7),
       CHANGED_ONLY,
       0,
       " -- Complete (",
       file_then_as_before},
      {"whole EEPROM of odd length",
       {0x2350},
       0,
       eeprom_8k,
       whole_image_bytes(33, 7),
       LOAD,
       0,
       "...Done\n",
       file_then_as_before},
      {"whole EEPROM of odd length on the controller",
       {0x2632},
       0,
       pattern_bytes(16384, 6),
       whole_image_bytes(33, 7),
       CHANGED_ONLY,
       0,
       "...Done\n",
       file_then_as_before},
  };
  for (const TrustCase& c : cases) run_case(c);

  // Such a file still verifies, once it covers the image.
  for (const std::uint16_t chip : {0x4726, 0x2350}) {
    SCOPED_TRACE(hex(chip));
    TempDir dir;
    const fs::path machine = write_chip_machine(dir, {chip});
    write_bytes(dir / "eeprom.bin", pattern_bytes(eeprom_size_for(chip), 6));
    write_bytes(dir / "image.bin",
                chip == 0x4726 ? pattern_bytes(91, 7) : whole_image_bytes(33, 7));
    ASSERT_EQ(run_in(dir, machine, LOAD).exit_code, 0);
    const RunResult r = run_in(dir, machine, VERIFY);
    EXPECT_TRUE(r.output.ends_with("\nVerify: Ok\n")) << r.output;
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(TransferTrust, VerifyPassesOnlyAWholeFile) {
  const Bytes golden_eeprom = switch_eeprom_with_crc(8);
  const Bytes golden = register_file_from_eeprom(golden_eeprom, 12180, 4);
  Bytes corrupt_crc = golden_eeprom;
  corrupt_crc[12176] ^= 0xFF;
  const Bytes whole_eeprom = [] {
    Bytes eeprom = pattern_bytes(8192, 8);
    const Bytes image = whole_image_bytes(40, 9);
    std::copy(image.begin(), image.end(), eeprom.begin());
    return eeprom;
  }();
  const TrustCase cases[] = {
      {"truncated golden file",
       {0x2620},
       0,
       golden_eeprom,
       Bytes(golden.begin(), golden.begin() + 6000),
       VERIFY,
       5,
       "offset:1770  file lacks 6180 of the image's 12180 bytes\nVerify: 1 differences\n",
       unchanged},
      {"empty file on a CRC chip",
       {0x2620},
       0,
       golden_eeprom,
       {},
       VERIFY,
       5,
       "offset:00  file lacks 12180 of the image's 12180 bytes\nVerify: 1 differences\n",
       unchanged},
      {"empty file on a whole-EEPROM chip",
       {0x2350},
       0,
       whole_eeprom,
       {},
       VERIFY,
       5,
       "offset:00  file lacks 40 of the image's 40 bytes\nVerify: 1 differences\n",
       unchanged},
      {"whole-EEPROM file cut before its header's end",
       {0x2350},
       0,
       whole_eeprom,
       Bytes(whole_eeprom.begin(), whole_eeprom.begin() + 39),
       VERIFY,
       5,
       "offset:27  file lacks 1 of the image's 40 bytes\nVerify: 1 differences\n",
       unchanged},
      {"corrupt stored CRC, file without the CRC dword",
       {0x2620},
       0,
       corrupt_crc,
       Bytes(golden.begin(), golden.begin() + 12176),
       VERIFY,
       5,
       "offset:2F90  eeprom:",
       unchanged},
      {"corrupt stored CRC, whole file",
       {0x2620},
       0,
       corrupt_crc,
       golden,
       VERIFY,
       7,
       "offset:2F90  eeprom:",
       unchanged},
      {"the golden file itself",
       {0x2620},
       0,
       golden_eeprom,
       golden,
       VERIFY,
       0,
       "Verify: Ok\n",
       unchanged},
  };
  for (const TrustCase& c : cases) run_case(c);
}

// Saves, backups and captures onto the machine file or an EEPROM image are refused as a trace
// onto them is: exit status 2 and nothing written.
TEST(TransferTrust, BenchFilesAreNeverOutputs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string refusal;  // @ stands for the folder of the bench
  };
  const Case cases[] = {
      {"save onto the machine file",
       {"-s", "bench.toml", "-d", "1"},
       "ERROR: Save file \"bench.toml\" is the same file as the machine file \"@/bench.toml\""},
      {"save onto the image",
       {"--save", "eeprom.bin", "-d", "1"},
       "ERROR: Save file \"eeprom.bin\" is the same file as the EEPROM image \"@/eeprom.bin\""},
      {"save onto the image through another name",
       {"-s", "./link.bin", "-d", "1"},
       "ERROR: Save file \"./link.bin\" is the same file as the EEPROM image \"@/eeprom.bin\""},
      {"backup onto the machine file",
       {"-l", "image.bin", "-d", "1", "--backup", "bench.toml"},
       "ERROR: Backup file \"bench.toml\" is the same file as the machine file \"@/bench.toml\""},
      {"backup onto the image",
       {"-l", "image.bin", "-d", "1", "--backup", "eeprom.bin"},
       "ERROR: Backup file \"eeprom.bin\" is the same file as the EEPROM image \"@/eeprom.bin\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path machine = write_chip_machine(dir, {0x4726});
    const Bytes eeprom = pattern_bytes(512, 10);
    write_bytes(dir / "eeprom.bin", eeprom);
    fs::create_symlink("eeprom.bin", dir / "link.bin");
    write_bytes(dir / "image.bin", pattern_bytes(88, 11));
    const std::string machine_text = read_text(machine);
    const RunResult r = run_in(dir, machine, c.args);
    std::string refusal = c.refusal;
    refusal.replace(refusal.find('@'), 1, dir.path().string());
    EXPECT_EQ(r.output, refusal + "\n  -- KvoEep halted (error 02) --\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(read_text(machine), machine_text);
    EXPECT_EQ(read_bytes(dir / "eeprom.bin"), eeprom);
  }

  // A capture into a folder where the bench keeps an image it has not made yet.
  TempDir dir;
  const fs::path machine = write_chip_machine(dir, {0x4726});
  std::string text = read_text(machine);
  text.replace(text.find("\"eeprom.bin\""), 12, "\"cap/images/02-00-0.bin\"");
  write_file(machine, text);
  const RunResult r = run_in(dir, machine, {"--capture", "cap"});
  EXPECT_EQ(r.output, "ERROR: Capture folder \"cap\" would hold the EEPROM image \"" +
                          (dir / "cap/images/02-00-0.bin").string() +
                          "\"\n  -- KvoEep halted (error 02) --\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(fs::exists(dir / "cap"));
}

// A run holds the images it may write, whatever name the machine file goes by: a machine file
// renamed into place, as an editor saves it, or a copy elsewhere naming the same image.
TEST(TransferTrust, SecondLoadThroughAnotherMachineFileIsRefused) {
  const std::string in_use =
      "ERROR: Device is in use by another kvoeep run\n  -- KvoEep halted (error 04) --\n";
  for (const bool renamed : {true, false}) {
    SCOPED_TRACE(renamed ? "renamed into place" : "a copy elsewhere");
    TempDir dir;
    // A slow controller: the first load is still writing when the second run starts.
    const fs::path machine = write_chip_machine(dir, board_paced(0x2620));
    write_bytes(dir / "eeprom.bin", pattern_bytes(16384, 12));
    write_bytes(dir / "a.bin", pattern_bytes(12180, 13));
    write_bytes(dir / "b.bin", pattern_bytes(12180, 14));
    RunningProgram first({"-l", "a.bin", "-d", "1"}, machine, dir.path());
    ASSERT_TRUE(first.wait_for("Writing data to EEPROM....00%"));

    std::string text = read_text(machine);
    text.replace(text.find("command_us = 100"), 16, "command_us = 0");
    text.replace(text.find("real_time = true"), 16, "real_time = false");
    text.replace(text.find("\"eeprom.bin\""), 12, "\"" + (dir / "eeprom.bin").string() + "\"");
    fs::path other = dir / "other.toml";
    write_file(other, text);
    if (renamed) {
      fs::rename(other, machine);
      other = machine;
    }
    const RunResult second = run_in(dir, other, {"-l", "b.bin", "-d", "1"});
    EXPECT_EQ(second.output, in_use);
    EXPECT_EQ(second.exit_code, 4);
    first.send(SIGINT);
    EXPECT_EQ(first.finish().exit_code, 5);
  }
}

// A part whose image file does not exist reads as erased, and a run that only reads it says
// so; a symbolic link to a machine file finds its images beside the link.
TEST(TransferTrust, MissingImageIsSaid) {
  TempDir dir;
  fs::create_directory(dir / "bench");
  fs::create_directory(dir / "other");
  const fs::path machine = write_chip_machine(dir, {0x4726});
  fs::rename(machine, dir / "bench/bench.toml");
  write_bytes(dir / "bench/eeprom.bin", pattern_bytes(512, 15));
  fs::create_symlink("../bench/bench.toml", dir / "other/current.toml");
  const fs::path link = dir / "other/current.toml";
  const std::string warning = "WARNING: Machine file \"" + link.string() +
                              "\": the EEPROM image \"" + (dir / "other/eeprom.bin").string() +
                              "\" of device 02:00.0 does not exist: the part reads as erased\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-s", "out.bin", "-d", "1"},
        std::vector<std::string>{"--verify", "out.bin", "-d", "1"},
        std::vector<std::string>{"--capture", "cap"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = run_in(dir, link, args);
    EXPECT_NE(r.output.find(warning), std::string::npos) << r.output;
  }
  // Through the machine file itself the image is there.
  const RunResult r = run_in(dir, dir / "bench/bench.toml", {"-s", "out.bin", "-d", "1"});
  EXPECT_EQ(r.output.find("WARNING:"), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace kvo::test
