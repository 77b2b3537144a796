// SPDX-License-Identifier: MIT
// The PCI-to-PCI bridge model: timed 16-bit EEPROM accesses through one configuration
// dword, and the gate dword that enables it.
#include <gtest/gtest.h>

#include "model_test_kit.h"

namespace kvo::test {
namespace {

constexpr std::uint64_t US = 1000;  // nanoseconds

std::uint32_t read_command(std::uint32_t address) {
  return address << 8 | 1;
}
std::uint32_t write_command(std::uint32_t address, std::uint16_t value) {
  return std::uint32_t{value} << 16 | address << 8 | 3;
}

struct Bridge {
  explicit Bridge(sim::EepromDescription eeprom, sim::ModelKeys keys = {}) {
    auto desc = model_description(sim::ModelKind::p2p_bridge, eeprom);
    desc.keys = keys;
    desc.config = {{0xD8, 0x0000'0080}};
    model = build_model(desc, host);
  }
  std::uint32_t cfg(std::uint16_t offset) {
    std::uint32_t value = 0;
    EXPECT_TRUE(model->read_config(offset, value));
    return value;
  }
  void set(std::uint16_t offset, std::uint32_t value) {
    EXPECT_TRUE(model->write_config(offset, value));
  }
  // Starts an access, waits `us` and reads the register back.
  std::uint32_t access(std::uint32_t command, std::uint64_t us, std::uint16_t reg = 0x54) {
    set(reg, command);
    host.now += us * US;
    return cfg(reg);
  }
  FakeHost host;
  std::unique_ptr<sim::DeviceModel> model;
};

sim::EepromDescription part(const TempDir& dir) {
  sim::EepromDescription desc;
  desc.image = dir / "pp.bin";
  return desc;
}

TEST(ModelP2pBridge, ReadDataAppearsOnlyAfterTheReadTime) {
  TempDir dir;
  write_bytes(dir / "pp.bin", {0, 0, 0x34, 0x12});
  Bridge bridge(part(dir));
  bridge.set(0x54, 0xAAAA'0000);  // old data bits, no start
  EXPECT_EQ(bridge.access(read_command(2), 19999), 0xAAAA'0201u);
  bridge.host.now += 1 * US;
  EXPECT_EQ(bridge.cfg(0x54), 0x1234'0201u);
}

TEST(ModelP2pBridge, WritesLandAfterTheWriteTimeAndReachTheImage) {
  TempDir dir;
  sim::ModelKeys keys;
  keys.read_us = 10;
  keys.write_us = 100;
  Bridge bridge(part(dir), keys);
  bridge.access(write_command(0x52, 0xBEEF), 99);
  // Still writing: the read is not taken, and the register still shows the write.
  EXPECT_EQ(bridge.access(read_command(0x52), 1), 0xBEEF'5203u);
  EXPECT_EQ(bridge.access(read_command(0x52), 10), 0xBEEF'5201u);
  bridge.access(write_command(0xFF, 0x0102), 100);  // the high byte wraps to address 0
  bridge.model->flush();
  const auto image = read_bytes(dir / "pp.bin");
  ASSERT_EQ(image.size(), 256u);
  EXPECT_EQ(file_word(image, 0x52), 0xBEEF);
  EXPECT_EQ(image[0xFF], 0x02);
  EXPECT_EQ(image[0x00], 0x01);
}

TEST(ModelP2pBridge, AWriteStillRunningAtExitLands) {
  TempDir dir;
  Bridge bridge(part(dir));
  bridge.set(0x54, write_command(0x10, 0x4321));
  bridge.model->flush();
  EXPECT_EQ(file_word(read_bytes(dir / "pp.bin"), 0x10), 0x4321);
}

TEST(ModelP2pBridge, PartsThatTakeNoWrites) {
  for (const bool absent : {true, false}) {
    SCOPED_TRACE(absent ? "absent" : "write protected");
    TempDir dir;
    auto eeprom = part(dir);
    eeprom.present = !absent;
    eeprom.write_protect = !absent;
    Bridge bridge(eeprom);
    bridge.access(write_command(0x50, 0x0000), 50000);
    EXPECT_EQ(bridge.access(read_command(0x50), 20000) >> 16, 0xFFFFu);
    bridge.model->flush();
    EXPECT_FALSE(std::filesystem::exists(dir / "pp.bin"));
  }
}

TEST(ModelP2pBridge, GateBitSixEnablesTheRegister) {
  TempDir dir;
  write_bytes(dir / "pp.bin", {0x22, 0x11});
  sim::ModelKeys keys;
  keys.eeprom_register = 0xC8;
  keys.gate_register = 0xD8;
  Bridge bridge(part(dir), keys);
  EXPECT_EQ(bridge.cfg(0xD8), 0x80u);  // preset, and the model's own plain storage
  EXPECT_EQ(bridge.access(read_command(0), 20000, 0xC8), 0u);  // shut: inert
  bridge.set(0xD8, 0xC0);
  EXPECT_EQ(bridge.cfg(0xC8), 0u);  // the shut read was never started
  EXPECT_EQ(bridge.access(read_command(0), 20000, 0xC8), 0x1122'0001u);
  bridge.access(write_command(0, 0x5555), 10, 0xC8);
  bridge.set(0xD8, 0x80);  // shutting the gate does not stop a started write
  bridge.host.now += 50000 * US;
  bridge.set(0xD8, 0xC0);
  EXPECT_EQ(bridge.access(read_command(0), 20000, 0xC8) >> 16, 0x5555u);
}

TEST(ModelP2pBridge, OwnsOnlyItsRegisters) {
  TempDir dir;
  Bridge bridge(part(dir));
  std::uint32_t value = 0;
  EXPECT_FALSE(bridge.model->read_config(0xD8, value));  // no gate: a plain dword
  EXPECT_FALSE(bridge.model->write_config(0x58, 0));
  EXPECT_EQ(bridge.model->read_register(0, 4), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace kvo::test
