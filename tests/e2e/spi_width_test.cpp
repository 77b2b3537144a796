// SPDX-License-Identifier: MIT
// 25xx parts of one, two and three address bytes, with and without a width the chip reports:
// a load that ends with 0 leaves the file in the part and a verify straight after agrees; a
// load that sent the wrong width fails and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support.h"

namespace kvo::test {
namespace {

constexpr std::size_t FILE_SIZE = 100;

// A whole image: its header's lengths (32 at offset 2, 62 at offset 36) make 100 bytes.
std::vector<std::uint8_t> file_bytes() {
  std::vector<std::uint8_t> bytes(FILE_SIZE);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  bytes[2] = 32;
  bytes[36] = 62;
  return bytes;
}

// One address byte reaches 256 bytes, two 64 KiB; a three-byte part is larger.
std::size_t part_size(unsigned address_bytes) {
  return address_bytes == 1 ? 256 : address_bytes == 2 ? 8192 : 131072;
}

// A 0x2350 at 02:00.0 whose part takes `address_bytes`.
std::filesystem::path write_machine(const TempDir& dir, unsigned address_bytes, unsigned reported) {
  write_file(dir / "bench.toml",
             "[machine]\naccess_ns = 0\n[[device]]\nlocation = \"02:00.0\"\nvendor = 0x2C6F\n"
             "device = 0x2350\nrevision = 0x21\nheader_type = 1\nmodel = \"pcie-bridge\"\n"
             "transfer_us = 0\nreported_width = " +
                 std::to_string(reported) + "\neeprom = { image = \"eeprom.bin\", size = " +
                 std::to_string(part_size(address_bytes)) +
                 ", write_cycle_us = 0, address_bytes = " + std::to_string(address_bytes) + " }\n");
  return dir / "bench.toml";
}

std::vector<std::uint8_t> held_before(unsigned address_bytes, bool erased) {
  std::vector<std::uint8_t> bytes(part_size(address_bytes), 0xFF);
  if (!erased) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  }
  return bytes;
}

TEST(SpiWidth, ALoadEndsWithZeroOnlyWhenTheFileIsInThePart) {
  struct Case {
    unsigned address_bytes;
    unsigned reported;
    bool erased;
    int exit_code;
  } cases[] = {
      {1, 0, false, 0}, {2, 0, false, 0}, {3, 0, false, 0},  // the probe tells the width
      {1, 1, true, 0},  {2, 2, true, 0},  {3, 3, true, 0},   // the chip reports it
      {2, 0, true, 0},                                       // the default fits
      {1, 0, true, 5},  {3, 0, true, 5},                     // nothing tells: the default fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.address_bytes << " address bytes, reported " << c.reported
                                    << (c.erased ? ", erased" : ""));
    TempDir dir;
    const auto machine = write_machine(dir, c.address_bytes, c.reported);
    write_bytes(dir / "eeprom.bin", held_before(c.address_bytes, c.erased));
    write_bytes(dir / "image.bin", file_bytes());
    const std::map<std::string, std::optional<std::string>> env{
        {"KVOEEP_MACHINE", machine.string()}};
    const RunResult load = run_kvoeep({"-l", "image.bin", "-d", "1"}, "", env, dir.path());
    EXPECT_EQ(load.exit_code, c.exit_code) << load.output;
    const std::vector<std::uint8_t> file = file_bytes();
    const std::vector<std::uint8_t> eeprom = read_bytes(dir / "eeprom.bin");
    const bool holds_file = std::equal(file.begin(), file.end(), eeprom.begin());
    const RunResult verify = run_kvoeep({"--verify", "image.bin", "-d", "1"}, "", env, dir.path());
    if (load.exit_code == 0) {
      EXPECT_TRUE(holds_file);
      EXPECT_EQ(verify.exit_code, 0) << verify.output;
      continue;
    }
    EXPECT_FALSE(holds_file);
    EXPECT_NE(verify.exit_code, 0) << verify.output;
    if (c.address_bytes == 1) {
      // The values written with two address bytes land at the part's start, so a fresh probe
      // tells its width; a second load then settles it first and succeeds.
      const std::size_t width_line = load.output.find(
          "ERROR: The EEPROM takes 1-byte addresses, not the 2-byte "
          "addresses the load sent: the values landed at other offsets\n");
      EXPECT_NE(width_line, std::string::npos) << load.output;
      // It is found at the first page that reads back wrong, and the load stops there: no
      // value written one by one at the wrong offsets, no page size blamed.
      EXPECT_EQ(load.output.find("ERROR:"), width_line) << load.output;
      EXPECT_EQ(load.output.find("WARNING:"), std::string::npos) << load.output;
      const RunResult again = run_kvoeep({"-l", "image.bin", "-d", "1"}, "", env, dir.path());
      EXPECT_EQ(again.exit_code, 0) << again.output;
      EXPECT_EQ(run_kvoeep({"--verify", "image.bin", "-d", "1"}, "", env, dir.path()).exit_code, 0);
    }
  }
}

}  // namespace
}  // namespace kvo::test
