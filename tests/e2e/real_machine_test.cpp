// SPDX-License-Identifier: MIT
// The program on the real machine, through the Linux backend, where no KVO chip sits: the
// scan only reads, and the selection ends with its message. Never runs where a KVO chip is.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kvo::test {
namespace {

bool machine_has_kvo_chip() {
  std::error_code error;
  for (const auto& device : std::filesystem::directory_iterator("/sys/bus/pci/devices", error)) {
    std::ifstream vendor_file(device.path() / "vendor");
    std::string vendor;
    vendor_file >> vendor;
    if (vendor == "0x2c6f" || vendor == "0x4d17") return true;
  }
  return false;
}

TEST(RealMachine, WithoutKvoChipsTheSelectionFindsNothingAndOnlyReads) {
  if (!std::filesystem::exists("/sys/bus/pci/devices")) GTEST_SKIP() << "no PCI in sysfs";
  if (machine_has_kvo_chip()) GTEST_SKIP() << "a KVO chip is present; this test never touches one";
  const std::string refused =
      "ERROR: Unable to select device or device does not exist\n"
      "  -- KvoEep halted (error 03) --\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string tail;
  } cases[] = {
      {{"-s", "x.bin", "-d", "1"}, 3, refused},
      {{"-s", "x.bin", "--device", "00:00.0"}, 3, refused},  // a function, but no KVO chip
      {{"--list"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    TempDir dir;
    const RunResult r =
        run_kvoeep(c.args, "", {{"KVOEEP_TRACE", (dir / "trace.txt").string()}}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    ASSERT_GE(r.output.size(), c.tail.size());
    EXPECT_EQ(r.output.substr(r.output.size() - c.tail.size()), c.tail);
    std::ifstream trace(dir / "trace.txt");
    std::string line;
    std::size_t reads = 0;
    while (std::getline(trace, line)) {
      EXPECT_EQ(line.rfind("cfg R ", 0), 0u) << line;  // configuration reads, nothing else
      ++reads;
    }
    EXPECT_GE(reads, 255u * 32u);  // every slot of buses 0 to 254
    EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));
  }
}

}  // namespace
}  // namespace kvo::test
