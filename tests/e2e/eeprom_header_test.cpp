// SPDX-License-Identifier: MIT
// A whole-EEPROM save takes its size from the header's two length bytes as they are stored,
// the second at 4 + A whether that offset is even or odd; a header that describes more than
// the part can address is refused with its reason.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace kvo::test {
namespace {

// A 0x2350 at 02:00.0 whose part takes `address_bytes`; one address byte reaches 256 bytes.
std::filesystem::path write_machine(const TempDir& dir, unsigned address_bytes) {
  write_file(dir / "bench.toml",
             "[machine]\naccess_ns = 0\n[[device]]\nlocation = \"02:00.0\"\nvendor = 0x2C6F\n"
             "device = 0x2350\nrevision = 0x21\nheader_type = 1\nmodel = \"pcie-bridge\"\n"
             "transfer_us = 0\nreported_width = " +
                 std::to_string(address_bytes) + "\neeprom = { image = \"eeprom.bin\", size = " +
                 std::to_string(address_bytes == 1 ? 256 : 8192) +
                 ", write_cycle_us = 0, address_bytes = " + std::to_string(address_bytes) + " }\n");
  return dir / "bench.toml";
}

TEST(EepromHeader, TheSaveIsAPlusBPlusSixBytes) {
  struct Case {
    const char* name;
    unsigned address_bytes;
    std::vector<std::pair<std::size_t, std::uint8_t>> header;  // bytes over an erased part
    int exit_code;
    std::size_t saved;
  } cases[] = {
      {"even lengths", 2, {{2, 0x10}, {3, 0}, {0x14, 0x0C}, {0x15, 0}}, 0, 34},
      {"only the low byte counts", 2, {{2, 0x12}, {3, 0x01}, {0x16, 0x04}, {0x17, 0x7F}}, 0, 28},
      {"an odd first length", 2, {{2, 0x01}, {3, 0}, {5, 0x04}}, 0, 11},
      {"an odd first length on a small part", 1, {{2, 0x03}, {3, 0}, {7, 0x20}}, 0, 41},
      {"erased", 2, {}, 0, 516},
      {"erased, beyond a one-address-byte part", 1, {}, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto machine = write_machine(dir, c.address_bytes);
    std::vector<std::uint8_t> eeprom(c.address_bytes == 1 ? 256 : 8192, 0xFF);
    for (std::size_t i = 0; i < eeprom.size(); ++i) {
      if (!c.header.empty()) eeprom[i] = static_cast<std::uint8_t>(i * 5 + 1);
    }
    for (const auto& [offset, byte] : c.header) eeprom[offset] = byte;
    write_bytes(dir / "eeprom.bin", eeprom);
    const std::map<std::string, std::optional<std::string>> env{
        {"KVOEEP_MACHINE", machine.string()}};
    const RunResult save = run_kvoeep({"-s", "out.bin", "-d", "1"}, "", env, dir.path());
    EXPECT_EQ(save.exit_code, c.exit_code) << save.output;
    if (c.exit_code != 0) {
      EXPECT_NE(save.output.find("ERROR: The EEPROM header describes 516 bytes, more than the "
                                 "256 bytes this part can address\n"),
                std::string::npos)
          << save.output;
      EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
      continue;
    }
    const std::vector<std::uint8_t> saved = read_bytes(dir / "out.bin");
    EXPECT_EQ(saved, std::vector<std::uint8_t>(eeprom.begin(), eeprom.begin() + c.saved));
    // The saved image is the whole image its header describes.
    const RunResult verify = run_kvoeep({"--verify", "out.bin", "-d", "1"}, "", env, dir.path());
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
  }
}

}  // namespace
}  // namespace kvo::test
