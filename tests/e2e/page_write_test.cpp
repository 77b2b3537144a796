// SPDX-License-Identifier: MIT
// Whole-EEPROM loads on the SPI chips write a page per command: the part's own page by
// default, --page-size when given; a page larger than the part's wraps in the part and fails
// the load's verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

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

TEST(PageWrites, EachWriteCommandFillsAPageOfThePart) {
  struct Case {
    std::string eeprom_keys;
    std::vector<std::string> page_option;
    int exit_code;
    std::size_t write_commands;  // when the load succeeds
  } cases[] = {
      {"address_bytes = 2", {}, 0, 7},                     // 16-byte pages
      {"address_bytes = 2", {"--page-size", "2"}, 0, 50},  // one value per command
      {"address_bytes = 2", {"--page-size", "8"}, 0, 13},  // smaller than the part's
      {"address_bytes = 1", {}, 0, 13},                    // 8-byte pages
      {"address_bytes = 2, page_size = 64", {"--page-size=64"}, 0, 2},
      {"address_bytes = 2", {"--page-size", "32"}, 5, 0},  // wraps inside 16 bytes
      {"address_bytes = 1", {"--page-size", "16"}, 5, 0},  // wraps inside 8 bytes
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
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    const std::vector<std::uint8_t> eeprom = read_bytes(dir / "eeprom.bin");
    ASSERT_GE(eeprom.size(), FILE_SIZE);
    const std::vector<std::uint8_t> file = file_bytes();
    const bool holds_file = std::equal(file.begin(), file.end(), eeprom.begin());
    if (c.exit_code == 0) {
      EXPECT_TRUE(holds_file);
      EXPECT_EQ(write_commands_in(read_text(dir / "trace")), c.write_commands);
    } else {
      EXPECT_FALSE(holds_file);
      // The bytes past the part's page landed at its start: the first value is reported.
      EXPECT_NE(run.output.find("ERROR: Unable to write to EEPROM (offset:00  wrote:4140"),
                std::string::npos)
          << run.output;
    }
  }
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

}  // namespace
}  // namespace kvo::test
