// SPDX-License-Identifier: MIT
// Loads on a machine whose accesses are fast and whose EEPROMs program slowly: every ready
// wait outlasts the write cycle, and the printed time is the time the parts took.
#include <gtest/gtest.h>

#include "e2e_machine.h"
#include "eeprom_images.h"
#include "test_support.h"

namespace kvo::test {
namespace {

// Register and configuration accesses of 0.3 µs; the parts program for 10 ms a value and
// keep their bench timing for commands and bytes.
const std::string FAST_ACCESSES = "memory_access_ns = 300\nconfig_access_ns = 300\n";
const std::string SLOW_PARTS = "write_cycle_us = 10000";

struct FastCase {
  const char* family;
  ChipSetup chip;
  std::size_t file_size;
  unsigned writes;  // write cycles the load waits out; 0 where the load prints no time
};

std::string selected(std::uint16_t chip) {
  char text[64];
  std::snprintf(text, sizeof text, "Selected: %04x 2c6f [b:02 s:00 f:00]\n", chip);
  return text;
}

std::string hex2(std::size_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02zX", value);
  return text;
}

// The seconds of the " -- Complete (N sec) --" line, or -1 when there is none.
double printed_seconds(const std::string& output) {
  const auto at = output.find(" -- Complete (");
  return at == std::string::npos ? -1.0 : std::stod(output.substr(at + 14));
}

TEST(FastMachine, LoadsVerifyWithWaitsThatOutlastTheWriteCycle) {
  const FastCase cases[] = {
      // The first values of each image: one cycle per 16-bit word on Microwire, one per
      // dword on the controller (the CRC update's cycle runs on after the program ends).
      {"microwire", {0x4726, 0x0B, "", SLOW_PARTS}, 40, 20},
      {"controller", {0x2353, 0xB9, "command_us = 7\n", SLOW_PARTS}, 80, 20},
      {"spi", {0x2350, 0x21, "transfer_us = 1\n", SLOW_PARTS}, 16, 0},
  };
  for (FastCase c : cases) {
    SCOPED_TRACE(c.family);
    c.chip.access_ns = 1000;
    c.chip.machine_keys = FAST_ACCESSES;
    TempDir dir;
    const auto machine = write_chip_machine(dir, c.chip);
    const auto file = pattern_bytes(c.file_size, 21);
    write_bytes(dir / "image.bin", file);
    const RunResult load = run_kvoeep({"-l", "image.bin", "-d", "1"}, "",
                                      {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    EXPECT_EQ(load.exit_code, 0) << load.output;
    if (load.exit_code != 0) continue;
    if (c.writes != 0) {
      const double least = c.writes * 0.010;  // the write cycles alone
      const double seconds = printed_seconds(load.output);
      EXPECT_GE(seconds, least - 0.005) << load.output;
      EXPECT_LE(seconds, least * 1.1) << load.output;
    }
    // The file holds the image's first values only: they verify, and the rest is missing.
    const RunResult verify = run_kvoeep({"--verify", "image.bin", "-d", "1"}, "",
                                        {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    const std::string lacks = "offset:" + hex2(c.file_size) + "  file lacks ";
    EXPECT_TRUE(verify.output.starts_with(selected(c.chip.chip) + lacks)) << verify.output;
    EXPECT_NE(verify.output.find("Verify: 1 differences\n"), std::string::npos) << verify.output;
    EXPECT_EQ(verify.exit_code, 5);
  }
}

}  // namespace
}  // namespace kvo::test
