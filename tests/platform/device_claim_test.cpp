// SPDX-License-Identifier: MIT
// Claims on a chip: one run at a time, on the Linux backend, the simulated machine and a trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "linux_fake_sysfs.h"
#include "platform.h"
#include "sim/sim_machine.h"

namespace kvo::test {
namespace {

constexpr std::uint8_t DEVFN_02_00_0 = 0x00;
constexpr std::uint8_t DEVFN_03_01_2 = 1 << 3 | 2;

TEST(DeviceClaim, LinuxLocksTheFunctionsConfigFileWhileTheClaimLives) {
  FakeSysfs tree;
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  tree.add_function("0000:03:01.2", 0x2C6F, 0x2350);
  const auto run_a = tree.platform();
  const auto run_b = tree.platform();

  auto held = run_a->claim_device(2, DEVFN_02_00_0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(run_b->claim_device(2, DEVFN_02_00_0), nullptr);  // another run's
  EXPECT_NE(run_b->claim_device(3, DEVFN_03_01_2), nullptr);  // another function is free
  EXPECT_NE(run_b->claim_device(4, DEVFN_02_00_0), nullptr);  // unlisted: nothing to hold
  held.reset();
  EXPECT_NE(run_b->claim_device(2, DEVFN_02_00_0), nullptr);
}

// A local-bus chip at `location`, its BAR 0 at `bar`; `image` names its EEPROM's image, none
// for an EEPROM that keeps no image.
std::string local_bus_chip(const char* location, const char* bar, const char* image = nullptr) {
  std::string text = "[[device]]\nlocation = \"";
  text += location;
  text += "\"\nvendor = 0x2C6F\ndevice = 0x4726\nbars = [ { size = 0x200, address = ";
  text += bar;
  text += ", type = \"mem32\" } ]\nmodel = \"local-bus\"\n";
  if (image != nullptr) {
    text += "eeprom = { image = \"";
    text += image;
    text += "\", size = 512 }\n";
  }
  return text;
}

// Chips of one bench: a local-bus chip each at 02 and 03, one at 04 sharing 02's image, a
// switch at 05 with a downstream port at 06:01.0 and a chip behind that at 07, a chip whose EEPROM
// keeps no image (08), two whose images are not made yet (09, 0a), and a switch of the same
// kind as 05's at 07:01.0, behind 05's port.
const std::string BENCH = local_bus_chip("02:00.0", "0xFE000000", "a.bin") +
                          local_bus_chip("03:00.0", "0xFE001000", "b.bin") +
                          local_bus_chip("04:00.0", "0xFE002000", "a.bin") + R"([[device]]
location = "05:00.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
bars = [ { size = 0x40000, address = 0xFD000000, type = "mem32" } ]
model = "switch"
eeprom = { image = "s.bin", size = 16384 }
[[device]]
location = "06:01.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
)" + local_bus_chip("07:00.0", "0xFE006000", "c.bin") +
                          local_bus_chip("08:00.0", "0xFE003000") +
                          local_bus_chip("09:00.0", "0xFE004000", "new-9.bin") +
                          local_bus_chip("0a:00.0", "0xFE005000", "new-a.bin") + R"([[device]]
location = "07:01.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
bars = [ { size = 0x40000, address = 0xFC000000, type = "mem32" } ]
model = "switch"
eeprom = { image = "t.bin", size = 16384 }
)";

struct ClaimCase {
  const char* name;
  std::uint8_t held_bus;  // the chip one run holds
  std::uint8_t held_devfn;
  std::uint8_t other_bus;  // the chip a second run asks for
  std::uint8_t other_devfn;
  bool refused;
};

constexpr std::uint8_t DEVFN_01_0 = 1 << 3;

const ClaimCase CLAIM_CASES[] = {
    {"the same chip", 2, DEVFN_02_00_0, 2, DEVFN_02_00_0, true},
    {"another chip", 2, DEVFN_02_00_0, 3, DEVFN_02_00_0, false},
    {"a device sharing the image", 2, DEVFN_02_00_0, 4, DEVFN_02_00_0, true},
    {"the switch of a port another run holds", 6, DEVFN_01_0, 5, DEVFN_02_00_0, true},
    {"a port of the switch", 5, DEVFN_02_00_0, 6, DEVFN_01_0, true},
    {"a chip apart from the switch's port", 6, DEVFN_01_0, 2, DEVFN_02_00_0, false},
    {"a chip behind the switch", 5, DEVFN_02_00_0, 7, DEVFN_02_00_0, false},
    {"a switch of the same kind behind the switch", 5, DEVFN_02_00_0, 7, DEVFN_01_0, false},
    {"a chip without an image, twice", 8, DEVFN_02_00_0, 8, DEVFN_02_00_0, true},
    {"a chip beside one without an image", 8, DEVFN_02_00_0, 2, DEVFN_02_00_0, false},
    {"a chip beside one whose image is not made", 9, DEVFN_02_00_0, 2, DEVFN_02_00_0, false},
    // Both images are to be made in one folder, and that folder is what each run holds.
    {"two chips whose images are not made in one folder", 9, DEVFN_02_00_0, 0xA, DEVFN_02_00_0,
     true},
};

TEST(DeviceClaim, SimulatedBenchLocksTheImagesEachChipReaches) {
  for (const ClaimCase& c : CLAIM_CASES) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "bench.toml", BENCH);
    for (const char* image : {"a.bin", "b.bin", "c.bin", "s.bin", "t.bin"})
      write_file(dir / image, "");
    const auto run_a = sim::make_machine_file_platform((dir / "bench.toml").string());
    const auto run_b = sim::make_machine_file_platform((dir / "bench.toml").string());
    auto held = run_a->claim_device(c.held_bus, c.held_devfn);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->refusal(), "");
    EXPECT_EQ(run_b->claim_device(c.other_bus, c.other_devfn) == nullptr, c.refused);
    held.reset();
    EXPECT_NE(run_b->claim_device(c.other_bus, c.other_devfn), nullptr);
  }
}

// A copy of the machine file drives the same images; a trace in between changes nothing.
TEST(DeviceClaim, CopyOfTheMachineFileAndATraceHoldTheSameImages) {
  TempDir dir;
  write_file(dir / "bench.toml", BENCH);
  std::filesystem::copy_file(dir / "bench.toml", dir / "copy.toml");
  write_file(dir / "a.bin", "");
  auto run_a = platform::make_tracing_platform(
      sim::make_machine_file_platform((dir / "bench.toml").string()), (dir / "trace.txt").string());
  const auto run_b = sim::make_machine_file_platform((dir / "copy.toml").string());
  auto held = run_a->claim_device(2, DEVFN_02_00_0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(run_b->claim_device(2, DEVFN_02_00_0), nullptr);
  EXPECT_EQ(run_b->claim_device(4, DEVFN_02_00_0), nullptr);
  // The lock is on the image file itself, as any other program locking it meets it.
  const int image = open((dir / "a.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(image, 0);
  EXPECT_NE(flock(image, LOCK_EX | LOCK_NB), 0);
  held.reset();
  EXPECT_EQ(flock(image, LOCK_EX | LOCK_NB), 0);
  close(image);
}

}  // namespace
}  // namespace kvo::test
