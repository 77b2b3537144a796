// SPDX-License-Identifier: MIT
// The chip models inside a simulated machine: reached through the platform's BARs and
// configuration calls, timed by its clock, flushed when the machine goes.
#include <gtest/gtest.h>

#include "model_test_kit.h"
#include "platform.h"
#include "sim_bench.h"

namespace kvo::test {
namespace {

// Each test describes its devices in text, hands that to a SimBench, and then talks to them only
// through the current platform. The helpers below wrap that platform: the memory pair maps and
// releases a window around each dword, and the configuration pair expects every call to return 0.
// The bench therefore has to be created before any helper runs. Results are checked on the same
// path, or in the image file once the bench is gone.
constexpr std::uint8_t DEVFN = 0;  // slot 0, function 0

std::uint32_t mem_read(std::uint64_t address) {
  auto& p = platform::current_platform();
  const auto window = p.map_physical_window(address);
  const std::uint32_t value = p.window_read(window, 4);
  p.release_physical_window(window);
  return value;
}

void mem_write(std::uint64_t address, std::uint32_t value) {
  auto& p = platform::current_platform();
  const auto window = p.map_physical_window(address);
  p.window_write(window, value, 4);
  p.release_physical_window(window);
}

std::uint32_t cfg_read(std::uint8_t bus, std::uint16_t reg) {
  std::uint32_t value = 0;
  EXPECT_EQ(platform::current_platform().bios_read_config_dword(bus, DEVFN, reg, value), 0);
  return value;
}

void cfg_write(std::uint8_t bus, std::uint16_t reg, std::uint32_t value) {
  EXPECT_EQ(platform::current_platform().bios_write_config_dword(bus, DEVFN, reg, value), 0);
}

TEST(ModelMachine, LocalBusResetRestoresTheMachinesConfigurationDwords) {
  SimBench bench(R"(
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
config = { "0x44" = 0x8000 }
bars = [ { size = 0x200, address = 0xFE000000 } ]
model = "local-bus"
registers = { "0x74" = 0x0A }
)");
  EXPECT_EQ(mem_read(0xFE000074), 0x0Au);
  EXPECT_EQ(mem_read(0xFE00006C) & 0x18000000, 0x18000000u);  // present, data out idle high
  // 0x44 has a value in the device description and 0x3C has none, so after the reset the first
  // must return to 0x8000 and the second to 0.
  cfg_write(2, 0x3C, 0x010B);
  cfg_write(2, 0x44, 0);
  mem_write(0xFE000074, 0xFF);
  // Bit 30 of the control register is the software reset.
  mem_write(0xFE00006C, 0x40000000);
  EXPECT_EQ(mem_read(0xFE000074), 0x0Au);
  EXPECT_EQ(cfg_read(2, 0x3C), 0u);
  EXPECT_EQ(cfg_read(2, 0x44), 0x8000u);
}

TEST(ModelMachine, SwitchDwordReachesTheImageWhenTheMachineGoes) {
  TempDir dir;
  {
    // The inner scope destroys the bench before the image is read, because the file is checked
    // only after the machine has gone.
    SimBench bench(R"(
[[device]]
location = "03:00.0"
vendor = 0x2C6F
device = 0x2632
bars = [ { size = 0x40000, address = 0xF0000000 } ]
model = "switch"
eeprom = { image = "sw.bin", size = 64, write_cycle_us = 20 }
)",
                   dir.path());
    const std::uint64_t ctrl = 0xF0000260;
    const std::uint64_t data = 0xF0000264;
    auto issue = [&](std::uint32_t command) {
      // Polls bit 18 after each command, ten reads at most, so a bit that never clears cannot hang
      // the test.
      mem_write(ctrl, command);
      for (int i = 0; i < 10 && (mem_read(ctrl) & (1u << 18)); ++i) {
      }
    };
    issue(0xC000);
    mem_write(data, 0x87654321);
    issue(0x4000 | 3);  // dword index 3
    for (int i = 0; i < 10; ++i) {
      issue(0xA000);
      if (!(mem_read(ctrl) & (1u << 24))) break;
    }
    issue(0x6000 | 3);
    EXPECT_EQ(mem_read(data), 0x87654321u);
  }
  // Dword index 3 is byte offset 3 * 4 = 12 in the image.
  EXPECT_EQ(file_dword(read_bytes(dir / "sw.bin"), 12), 0x87654321u);
}

TEST(ModelMachine, ConfigurationOwnedRegistersAndTheVirtualClock) {
  TempDir dir;
  write_bytes(dir / "pp.bin", {0x34, 0x12});
  SimBench bench(R"(
[[device]]
location = "04:00.0"
vendor = 0x2C6F
device = 0x3813
class = 0x060400
header_type = 1
model = "p2p-bridge"
read_us = 1000
eeprom = { image = "pp.bin" }

[[device]]
location = "05:00.0"
vendor = 0x2C6F
device = 0x2350
model = "pcie-bridge"
reported_width = 2
)",
                 dir.path());
  auto& p = platform::current_platform();
  // Starts a read of address 0; the word arrives in the upper half of the same dword.
  cfg_write(4, 0x54, 0x0001);
  // 990 µs falls short of read_us = 1000, and the 10 µs that follow complete it.
  p.delay_us(990);
  EXPECT_EQ(cfg_read(4, 0x54) >> 16, 0u);
  p.delay_us(10);
  EXPECT_EQ(cfg_read(4, 0x54) >> 16, 0x1234u);

  cfg_write(5, 0x84, 0x4);                     // register 0x1004
  // 0x01300000 is 2 << 23 for the width, plus bit 21 for present and bit 20 for not flagged.
  EXPECT_EQ(cfg_read(5, 0x88), 0x0130'0000u);  // width 2 reported, present, not flagged
  EXPECT_EQ(cfg_read(5, 0x84), 0x4u);
}

}  // namespace
}  // namespace kvo::test
