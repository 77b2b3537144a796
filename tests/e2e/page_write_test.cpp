// SPDX-License-Identifier: MIT
// Whole-EEPROM loads on the SPI chips write a page per command: the part's own page by
// default, --page-size when given; a page larger than the part's is caught by its check, and
// the load goes on without pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "e2e_machine.h"
#include "test_support.h"

namespace kvo::test {
namespace {

constexpr std::size_t FILE_SIZE = 100;

// Bytes 0x40 to 0x7F: no data byte reads as a write enable in the trace.
std::vector<std::uint8_t> file_bytes() {
  std::vector<std::uint8_t> bytes(FILE_SIZE);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(0x40 + i % 64);
  return bytes;
}

// The write commands of a trace: a write enable is a 0x06 sent alone, ended right after.
std::size_t write_commands_in(const std::string& trace) {
  constexpr std::string_view SEND_06 = "cfg W 02:00.0 0x088 <- 0x00050006\n";
  constexpr std::string_view DATA_WRITE = "cfg W 02:00.0 0x088 <- ";
  constexpr std::string_view END = "cfg W 02:00.0 0x088 <- 0x00000000\n";
  std::size_t count = 0;
  for (std::size_t at = trace.find(SEND_06); at != std::string::npos;
       at = trace.find(SEND_06, at + 1)) {
    const std::size_t next = trace.find(DATA_WRITE, at + SEND_06.size());
    if (next != std::string::npos && trace.compare(next, END.size(), END) == 0) ++count;
  }
  return count;
}

// A 0x2350 at 02:00.0 whose 25xx part has the keys given; a part of one address byte holds 256
// bytes, and the chip reports its width.
std::filesystem::path write_machine(const TempDir& dir, const std::string& part_keys) {
  const bool small = part_keys.find("address_bytes = 1") != std::string::npos;
  write_file(
      dir / "bench.toml",
      "[machine]\naccess_ns = 0\n[[device]]\nlocation = \"02:00.0\"\nvendor = 0x2C6F\n"
      "device = 0x2350\nrevision = 0x21\nheader_type = 1\nmodel = \"pcie-bridge\"\n"
      "transfer_us = 0\n" +
          std::string(small ? "reported_width = 1\n" : "") +
          "eeprom = { image = \"eeprom.bin\", size = " + std::string(small ? "256" : "8192") +
          ", write_cycle_us = 0, " + part_keys + " }\n");
  return dir / "bench.toml";
}

// Pages below, equal to and above the part's own. A page larger than the part's wraps inside
// it and reads back wrong: the load writes that page again value by value, goes on without
// pages, says so once, and ends with the EEPROM holding the file.
TEST(PageWrites, EachWriteCommandFillsAPageOfThePart) {
  struct Case {
    std::string eeprom_keys;
    std::vector<std::string> page_option;
    std::size_t write_commands;
    std::size_t smaller_than;  // the page the warning names; 0: no warning
  } cases[] = {
      {"address_bytes = 2", {}, 7, 0},                     // 16-byte pages
      {"address_bytes = 2", {"--page-size", "2"}, 50, 0},  // one value per command
      {"address_bytes = 2", {"--page-size", "8"}, 13, 0},  // smaller than the part's
      {"address_bytes = 2", {"--page-size", "16"}, 7, 0},  // the part's own
      {"address_bytes = 1", {}, 13, 0},                    // 8-byte pages
      {"address_bytes = 2, page_size = 64", {"--page-size=64"}, 2, 0},
      // One page command, its 16 or 8 values again, then the other 34 or 42 values.
      {"address_bytes = 2", {"--page-size", "32"}, 1 + 16 + 34, 32},
      {"address_bytes = 1", {"--page-size", "16"}, 1 + 8 + 42, 16},
      {"address_bytes = 2, page_size = 8", {}, 1 + 8 + 42, 16},  // the default is too large
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eeprom_keys + " " + ::testing::PrintToString(c.page_option));
    TempDir dir;
    const auto machine = write_machine(dir, c.eeprom_keys);
    write_bytes(dir / "image.bin", file_bytes());
    std::vector<std::string> args{"-l", "image.bin", "-d", "1"};
    args.insert(args.end(), c.page_option.begin(), c.page_option.end());
    const RunResult run = run_kvoeep(
        args, "",
        {{"KVOEEP_MACHINE", machine.string()}, {"KVOEEP_TRACE", (dir / "trace").string()}},
        dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::uint8_t> eeprom = read_bytes(dir / "eeprom.bin");
    ASSERT_GE(eeprom.size(), FILE_SIZE);
    const std::vector<std::uint8_t> file = file_bytes();
    EXPECT_TRUE(std::equal(file.begin(), file.end(), eeprom.begin()));
    EXPECT_EQ(write_commands_in(read_text(dir / "trace")), c.write_commands);
    const std::string warning = "WARNING: The EEPROM's page is smaller than " +
                                std::to_string(c.smaller_than) +
                                " bytes: the load went on without page writes\n";
    const std::size_t at = run.output.find("WARNING: The EEPROM's page");
    if (c.smaller_than == 0) {
      EXPECT_EQ(at, std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.output.find(warning), at) << run.output;
      EXPECT_EQ(run.output.find("WARNING: The EEPROM's page", at + 1), std::string::npos);
      EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
    }
  }
}

// The largest page: every check of a 256-byte page reads the values of that page, and a file
// of several pages loads with no line but the usual ones.
TEST(PageWrites, PagesOf256BytesLoadAFileOfManyPagesCleanly) {
  TempDir dir;
  const auto machine = write_machine(dir, "address_bytes = 2, page_size = 256");
  std::vector<std::uint8_t> file(2048);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(0x40 + i % 61);
  write_bytes(dir / "image.bin", file);
  const RunResult run =
      run_kvoeep({"-l", "image.bin", "-d", "1", "--page-size", "256"}, "",
                 {{"KVOEEP_MACHINE", machine.string()}, {"KVOEEP_TRACE", (dir / "trace").string()}},
                 dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output,
            "Selected: 2350 2c6f [b:02 s:00 f:00]\nLoading EEPROM data (2048 bytes) from "
            "file...\n...Done\n\n");
  const std::vector<std::uint8_t> eeprom = read_bytes(dir / "eeprom.bin");
  EXPECT_TRUE(std::equal(file.begin(), file.end(), eeprom.begin()));
  EXPECT_EQ(write_commands_in(read_text(dir / "trace")), file.size() / 256);
}

// --changed-only writes only the values that differ: each run of them inside a page is one
// write command, and the values between runs are not written.
TEST(PageWrites, ChangedOnlyWritesEachRunOfChangedValuesInOneCommand) {
  TempDir dir;
  const auto machine = write_machine(dir, "address_bytes = 2");
  std::vector<std::uint8_t> eeprom = file_bytes();
  eeprom.resize(8192, 0xFF);
  // Values 5 and 6 (one run), 9 (same page, apart) and 20 (another page) differ.
  for (std::size_t value : {5, 6, 9, 20}) eeprom[value * 2] ^= 0x01;
  write_bytes(dir / "eeprom.bin", eeprom);
  write_bytes(dir / "image.bin", file_bytes());
  const RunResult run =
      run_kvoeep({"-l", "image.bin", "-d", "1", "--changed-only"}, "",
                 {{"KVOEEP_MACHINE", machine.string()}, {"KVOEEP_TRACE", (dir / "trace").string()}},
                 dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::vector<std::uint8_t> after = read_bytes(dir / "eeprom.bin");
  const std::vector<std::uint8_t> file = file_bytes();
  EXPECT_TRUE(std::equal(file.begin(), file.end(), after.begin()));
  EXPECT_EQ(write_commands_in(read_text(dir / "trace")), 3u);
}

// A run of changed values that starts inside the part's page and is longer than it wraps onto
// the kept values at the page's start; writing the run again value by value does not mend
// those, so they are read and written again too, and the load ends with the file in the part.
TEST(PageWrites, ARunThatWrapsInsideTheSmallerPageLeavesNoKeptValueDamaged) {
  TempDir dir;
  const auto machine = write_machine(dir, "address_bytes = 2, page_size = 8");
  std::vector<std::uint8_t> eeprom = file_bytes();
  eeprom.resize(8192, 0xFF);
  for (std::size_t byte = 0x12; byte < 0x22; byte += 2) eeprom[byte] ^= 0x01;  // values 9 to 16
  write_bytes(dir / "eeprom.bin", eeprom);
  write_bytes(dir / "image.bin", file_bytes());
  const RunResult run =
      run_kvoeep({"-l", "image.bin", "-d", "1", "--changed-only", "--page-size", "256"}, "",
                 {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("WARNING: The EEPROM's page is smaller than 256 bytes"),
            std::string::npos)
      << run.output;
  const std::vector<std::uint8_t> after = read_bytes(dir / "eeprom.bin");
  const std::vector<std::uint8_t> file = file_bytes();
  EXPECT_TRUE(std::equal(file.begin(), file.end(), after.begin()));
  EXPECT_TRUE(std::equal(after.begin() + FILE_SIZE, after.end(), eeprom.begin() + FILE_SIZE));
}

// A chip whose link takes no page writes loads as without the option, and says it ignored it.
TEST(PageWrites, ChipsWithoutPagesSayThePageSizeIsIgnored) {
  for (const std::uint16_t chip : {0x4726, 0x2620, 0x2632}) {
    SCOPED_TRACE(hex(chip));
    TempDir dir;
    const auto machine = write_chip_machine(dir, {chip});
    write_bytes(dir / "image.bin", file_bytes());
    const RunResult run = run_kvoeep({"-l", "image.bin", "-d", "1", "--page-size", "16"}, "",
                                     {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string warning =
        "WARNING: --page-size is ignored: the EEPROM of this chip takes no page writes\n";
    const std::size_t at = run.output.find(warning);
    EXPECT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(warning, at + 1), std::string::npos) << run.output;
  }
}

// The manual's example on the bundled bench, whose 25xx part has 16-byte pages.
TEST(PageWrites, TheManualsExampleWorksOnTheBundledBench) {
  TempDir dir;
  std::filesystem::copy(std::filesystem::path(KVO_SOURCE_DIR) / "examples", dir.path(),
                        std::filesystem::copy_options::recursive);
  std::vector<std::uint8_t> board(516);
  for (std::size_t i = 0; i < board.size(); ++i) board[i] = static_cast<std::uint8_t>(i * 11 + 5);
  board[2] = 0xFF;  // the header: 255 + 255 + 6 bytes
  board[4 + 0xFF] = 0xFF;
  write_bytes(dir / "board.bin", board);
  const std::map<std::string, std::optional<std::string>> env{
      {"KVOEEP_MACHINE", (dir / "bench.toml").string()}};
  const RunResult load = run_kvoeep({"-l", "board.bin", "--device", "03:00.0", "--page-size", "32"},
                                    "", env, dir.path());
  EXPECT_EQ(load.exit_code, 0) << load.output;
  EXPECT_NE(load.output.find("WARNING: The EEPROM's page is smaller than 32 bytes: the load went "
                             "on without page writes\n"),
            std::string::npos)
      << load.output;
  const RunResult verify =
      run_kvoeep({"--verify", "board.bin", "--device", "03:00.0"}, "", env, dir.path());
  EXPECT_EQ(verify.exit_code, 0) << verify.output;
}

}  // namespace
}  // namespace kvo::test
