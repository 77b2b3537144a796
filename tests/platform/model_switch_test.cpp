// SPDX-License-Identifier: MIT
// The switch model: plain group registers and the EEPROM controller at 0x260/0x264 with a
// 25xx part behind it.
#include <gtest/gtest.h>

#include "model_test_kit.h"

namespace kvo::test {
namespace {

constexpr std::uint32_t CTRL = 0x260;
constexpr std::uint32_t DATA = 0x264;
constexpr std::uint32_t PRESENT = 1u << 16;
constexpr std::uint32_t FLAGGED = 1u << 17;
constexpr std::uint32_t BUSY = 1u << 18;
constexpr std::uint32_t WIDTH_OVERRIDE = 1u << 21;
constexpr std::uint32_t STATUS_WIP = 1u << 24;
constexpr std::uint32_t STATUS_WEL = 1u << 25;
constexpr std::uint32_t READ_STATUS = 0xA000;
constexpr std::uint32_t KEEP = 0xFFEF0000;  // bits a command carries over

// Drives the controller as a careful driver does, on a machine where every register access
// takes 1 µs; `polls` bounds every wait.
class ControllerDriver {
 public:
  ControllerDriver(sim::DeviceModel& model, FakeHost& host) : model_(model), host_(host) {}

  std::uint32_t ctrl() {
    host_.now += ACCESS_NS;
    return model_.read_register(CTRL, 4);
  }
  void write(std::uint32_t offset, std::uint32_t value) {
    host_.now += ACCESS_NS;
    model_.write_register(offset, value, 4);
  }

  // Writes the command and returns how many reads showed it busy.
  unsigned issue(std::uint32_t command, unsigned polls = 100) {
    write(CTRL, command);
    unsigned busy = 0;
    while (busy < polls && (ctrl() & BUSY)) ++busy;
    return busy;
  }

  // Read-status commands 100 µs apart until the part is ready; returns the attempts it took.
  unsigned wait_ready(unsigned attempts = 100) {
    for (unsigned i = 1; i <= attempts; ++i) {
      issue(READ_STATUS);
      if (!(ctrl() & (STATUS_WIP | 0x70000000))) return i;
      host_.now += PAUSE_NS;
    }
    return attempts + 1;
  }

  static std::uint32_t index_bits(std::uint32_t offset) {
    const std::uint32_t d = offset >> 2;
    return (d & 0x1FFF) | (d >> 13) << 20;
  }

  std::uint32_t read32(std::uint32_t offset) {
    wait_ready();
    issue((ctrl() & KEEP) | index_bits(offset) | 0x6000);
    return model_.read_register(DATA, 4);
  }

  void write32(std::uint32_t offset, std::uint32_t value, bool enable = true, bool wait = true) {
    if (wait) wait_ready();
    const std::uint32_t u = ctrl() & KEEP;
    if (enable) issue(u | 0xC000);
    write(DATA, value);
    issue(u | index_bits(offset) | 0x4000);
  }

  bool set_width(unsigned width) {
    const std::uint32_t v = ctrl();
    write(CTRL, (v & ~0xE000u) | WIDTH_OVERRIDE);
    const std::uint32_t back = ctrl();
    if (!(back & WIDTH_OVERRIDE)) return false;
    write(CTRL, back | (width & 3) << 22);
    return true;
  }

  static constexpr std::uint64_t ACCESS_NS = 1000;
  static constexpr std::uint64_t PAUSE_NS = 100'000;

 private:
  sim::DeviceModel& model_;
  FakeHost& host_;
};

struct Switch {
  explicit Switch(sim::EepromDescription eeprom = {}, sim::ModelKeys keys = {}) {
    auto desc = model_description(sim::ModelKind::switch_group, eeprom);
    desc.keys = keys;
    desc.registers = {{0x100, 0xCAFE}};
    model = build_model(desc, host);
  }
  FakeHost host;
  std::unique_ptr<sim::DeviceModel> model;
};

sim::EepromDescription part(const TempDir& dir, std::uint32_t size = 16384) {
  sim::EepromDescription desc;
  desc.image = dir / "sw.bin";
  desc.size = size;
  return desc;
}

TEST(ModelSwitch, DwordsRoundTripAndReachTheImage) {
  TempDir dir;
  Switch sw(part(dir, 0x10000));
  ControllerDriver driver(*sw.model, sw.host);
  const std::pair<std::uint32_t, std::uint32_t> writes[] = {
      {0x0000, 0x11223344}, {0x0100, 0xDEADBEEF}, {0x3FFC, 0x0BADF00D}, {0x8000, 0x5EED5EED}};
  for (const auto& [offset, value] : writes) driver.write32(offset, value);
  for (const auto& [offset, value] : writes) EXPECT_EQ(driver.read32(offset), value) << offset;
  EXPECT_EQ(driver.read32(0x0004), 0xFFFFFFFFu);
  sw.model->flush();
  const auto image = read_bytes(dir / "sw.bin");
  ASSERT_EQ(image.size(), 0x10000u);
  for (const auto& [offset, value] : writes) EXPECT_EQ(file_dword(image, offset), value);
  EXPECT_EQ(image[0], 0x44);  // dwords are little endian
}

TEST(ModelSwitch, PresenceBits) {
  struct Case {
    bool present, flagged;
    std::uint32_t bits;
  } cases[] = {{true, false, PRESENT},
               {true, true, PRESENT | FLAGGED},
               {false, false, 0},
               {false, true, FLAGGED}};
  for (const auto& c : cases) {
    sim::EepromDescription eeprom;
    eeprom.present = c.present;
    sim::ModelKeys keys;
    keys.flagged = c.flagged;
    Switch sw(eeprom, keys);
    EXPECT_EQ(sw.model->read_register(CTRL, 4) & (PRESENT | FLAGGED), c.bits);
  }
}

TEST(ModelSwitch, AbsentPartNeverReportsReadyAndReadsAllOnes) {
  sim::EepromDescription eeprom;
  eeprom.present = false;
  Switch sw(eeprom);
  ControllerDriver driver(*sw.model, sw.host);
  EXPECT_EQ(driver.wait_ready(5), 6u);
  EXPECT_EQ(driver.ctrl() >> 24, 0xFFu);
  driver.issue(0x6000);
  EXPECT_EQ(sw.model->read_register(DATA, 4), 0xFFFFFFFFu);
}

TEST(ModelSwitch, StatusByteShowsTheLatchAndTheWriteCycleByTheClock) {
  sim::EepromDescription eeprom;
  eeprom.write_cycle_us = 300;
  sim::ModelKeys keys;
  keys.command_us = 0;  // commands end at once: the clock moves only as the test says
  Switch sw(eeprom, keys);
  auto status = [&] {
    sw.model->write_register(CTRL, READ_STATUS, 4);
    return sw.model->read_register(CTRL, 4) & (STATUS_WIP | STATUS_WEL);
  };
  EXPECT_EQ(status(), 0u);
  sw.model->write_register(CTRL, 0xC000, 4);
  EXPECT_EQ(status(), STATUS_WEL);
  sw.host.now = 1'000'000;
  sw.model->write_register(DATA, 0x1, 4);
  sw.model->write_register(CTRL, 0x4000, 4);  // the cycle runs from here for 300 µs
  EXPECT_EQ(status(), STATUS_WIP | STATUS_WEL);
  sw.host.now += 299'999;
  EXPECT_EQ(status(), STATUS_WIP | STATUS_WEL);
  sw.host.now += 1;
  EXPECT_EQ(status(), 0u);  // done, and the latch cleared
}

TEST(ModelSwitch, StuckBusyPartIsBusyFromPowerOn) {
  sim::EepromDescription eeprom;
  eeprom.stuck_busy = true;
  Switch sw(eeprom);
  ControllerDriver driver(*sw.model, sw.host);
  EXPECT_EQ(driver.wait_ready(300), 301u);  // 30 ms and more
}

TEST(ModelSwitch, CommandBusyForCommandUs) {
  struct Case {
    std::uint64_t us;
    bool stuck;
  } cases[] = {{0, false}, {1, false}, {7, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.us);
    TempDir dir;
    write_bytes(dir / "sw.bin", {1, 2, 3, 4});
    sim::ModelKeys keys;
    keys.command_us = c.us;
    keys.stuck_command = c.stuck;
    Switch sw(part(dir), keys);
    sw.host.now = 5000;
    sw.model->write_register(CTRL, 0x6000, 4);
    if (c.us != 0) {
      sw.host.now += c.us * 1000 - 1;
      EXPECT_NE(sw.model->read_register(CTRL, 4) & BUSY, 0u);
      EXPECT_EQ(sw.model->read_register(DATA, 4), 0u);  // the data comes at the end
    }
    sw.host.now += c.stuck ? 1'000'000'000 : 1;
    EXPECT_EQ(sw.model->read_register(CTRL, 4) & BUSY, c.stuck ? BUSY : 0u);
    // A stuck controller never finishes the read: the data register keeps its old value.
    EXPECT_EQ(sw.model->read_register(DATA, 4), c.stuck ? 0u : 0x04030201u);
  }
}

TEST(ModelSwitch, ACommandWrittenWhileTheControllerIsBusyIsIgnored) {
  TempDir dir;
  write_bytes(dir / "sw.bin", {1, 2, 3, 4, 5, 6, 7, 8});
  sim::ModelKeys keys;
  keys.command_us = 3;
  Switch sw(part(dir), keys);
  ControllerDriver driver(*sw.model, sw.host);
  sw.model->write_register(CTRL, 0x6000, 4);
  sw.model->write_register(CTRL, 0x6001, 4);        // too soon: dropped
  EXPECT_EQ(sw.model->read_register(DATA, 4), 0u);  // and the first has not finished
  EXPECT_EQ(driver.issue(0x0000), 1u);              // busy at 2 µs, done at 3
  EXPECT_EQ(sw.model->read_register(DATA, 4), 0x04030201u);
}

TEST(ModelSwitch, FaultyWritesLeaveTheImageAlone) {
  struct Case {
    const char* name;
    bool enable, wait, write_protect, stuck_busy;
  } cases[] = {
      {"no write enable", false, true, false, false},
      {"write protected", true, true, true, false},
      {"stuck busy part", true, true, false, true},
      {"written while the part is busy", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto eeprom = part(dir);
    eeprom.write_protect = c.write_protect;
    eeprom.stuck_busy = c.stuck_busy;
    Switch sw(eeprom);
    ControllerDriver driver(*sw.model, sw.host);
    // The busy case: a first write starts the cycle, the second comes without a ready wait.
    if (!c.wait) driver.write32(0x10, 0x0);
    driver.write32(0x20, 0x12345678, c.enable, c.wait);
    EXPECT_LE(driver.wait_ready(), c.stuck_busy ? 101u : 100u);
    sw.model->flush();
    const auto image = read_bytes(dir / "sw.bin");
    if (!image.empty()) {
      EXPECT_EQ(file_dword(image, 0x20), 0xFFFFFFFFu);
    }
    EXPECT_EQ(image.empty(), c.wait);  // only the busy case wrote anything
  }
}

TEST(ModelSwitch, WidthOverrideOnlyWhereSupported) {
  for (const bool supported : {true, false}) {
    sim::ModelKeys keys;
    keys.width_override = supported;
    Switch sw({}, keys);
    ControllerDriver driver(*sw.model, sw.host);
    EXPECT_EQ(driver.set_width(3), supported);
    EXPECT_EQ(driver.ctrl() & 0x00E00000, supported ? 0x00E00000u : 0u);
  }
}

TEST(ModelSwitch, ControllerWidthThatDiffersFromThePartGarblesTheAddress) {
  struct Case {
    std::uint8_t part_bytes;
    unsigned override_width;  // 0: none
    std::uint32_t lands_at;   // where the write of 0xAABBCCDD at 0x104 starts in the image
    std::uint8_t first_byte;
  } cases[] = {
      {2, 0, 0x104, 0xDD}, {3, 3, 0x104, 0xDD},
      {2, 2, 0x104, 0xDD}, {1, 0, 0x004, 0xDD},  // one address byte reaches the low 256 bytes only
      {2, 3, 0x001, 0x04},                       // address 00 01, then the 0x04 is taken as data
      {2, 1, 0x4DD, 0xCC},  // address 04 DD: the first data byte completes the address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.part_bytes} << " " << c.override_width);
    TempDir dir;
    auto eeprom = part(dir);
    eeprom.address_bytes = c.part_bytes;
    Switch sw(eeprom);
    ControllerDriver driver(*sw.model, sw.host);
    if (c.override_width != 0) {
      ASSERT_TRUE(driver.set_width(c.override_width));
    }
    driver.write32(0x104, 0xAABBCCDD);
    driver.wait_ready();
    sw.model->flush();
    const auto image = read_bytes(dir / "sw.bin");
    EXPECT_EQ(image.at(c.lands_at), c.first_byte);
    if (c.lands_at != 0x104) {
      EXPECT_EQ(file_dword(image, 0x104), 0xFFFFFFFFu);
    }
  }
}

TEST(ModelSwitch, OtherGroupRegistersArePlainStorage) {
  Switch sw;
  EXPECT_EQ(sw.model->read_register(0x100, 4), 0xCAFEu);
  sw.model->write_register(0x3FFFC, 0x01020304, 4);
  EXPECT_EQ(sw.model->read_register(0x3FFFC, 4), 0x01020304u);
  sw.model->write_register(DATA + 1, 0xAB, 1);
  EXPECT_EQ(sw.model->read_register(DATA, 4), 0x0000AB00u);
}

}  // namespace
}  // namespace kvo::test
