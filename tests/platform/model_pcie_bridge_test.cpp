// SPDX-License-Identifier: MIT
// The PCI Express bridge model: the configuration index/data window and the byte-wide SPI
// master in front of a 25xx part.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "model_test_kit.h"

namespace kvo::test {
namespace {

// Talks to the bridge model at two levels. SpiDriver turns index/window accesses into SPI bytes,
// and bytes into 25xx commands that begin with an opcode and finish with end(). Bridge owns the
// model and the fake host whose clock both share; time passes only when the driver or a test adds
// to it. Tests that need exact nanoseconds write the window directly, the others go through the
// driver, and stored data is checked by reading it back or by flushing and opening the image.
constexpr std::uint16_t INDEX = 0x84;
constexpr std::uint16_t WINDOW = 0x88;
constexpr std::uint32_t SPI = 0x1004;
// The low eight bits of the request carry the byte to send.
constexpr std::uint32_t SEND = 0x00050000;
// The received byte appears in bits 8 to 15 of the same register once the master is idle.
constexpr std::uint32_t RECEIVE = 0x00060000;
constexpr std::uint32_t BUSY = 1u << 19;
constexpr std::uint32_t NOT_FLAGGED = 1u << 20;
constexpr std::uint32_t PRESENT = 1u << 21;

// Drives the SPI master through the window as a careful driver does, on a machine where every
// configuration access takes 1 µs.
class SpiDriver {
 public:
  SpiDriver(sim::DeviceModel& model, FakeHost& host) : model_(model), host_(host) {}

  // Both accesses are charged to the clock before the first one is made, so the model sees a
  // single time for the pair. INDEX takes the offset from 0x1000, so SPI (0x1004) is selected by
  // writing 4, and that selection stays in place for later direct reads of WINDOW.
  std::uint32_t read(std::uint32_t reg) {
    host_.now += 2 * ACCESS_NS;
    EXPECT_TRUE(model_.write_config(INDEX, reg - 0x1000));
    std::uint32_t value = 0;
    EXPECT_TRUE(model_.read_config(WINDOW, value));
    return value;
  }
  void write(std::uint32_t reg, std::uint32_t value) {
    host_.now += 2 * ACCESS_NS;
    EXPECT_TRUE(model_.write_config(INDEX, reg - 0x1000));
    EXPECT_TRUE(model_.write_config(WINDOW, value));
  }

  // Reads until bit 19 clears; returns the busy reads (up to `polls`).
  unsigned wait_idle(unsigned polls = 100) {
    // The count is tested before the register is read, so at most `polls` reads are made and a
    // result equal to `polls` means still busy. Each read costs 2 µs of fake time, which is what
    // lets a transfer finish.
    unsigned busy = 0;
    while (busy < polls && (read(SPI) & BUSY)) ++busy;
    return busy;
  }
  // The wait before the write matters because a request written to a busy master is dropped. The
  // wait after it means the byte has gone out before the caller moves on.
  void send(std::uint8_t byte) {
    wait_idle();
    write(SPI, SEND | byte);
    wait_idle();
  }
  // The last read comes after the idle wait, since the byte is valid only then; the cast keeps
  // bits 8 to 15 of the register.
  std::uint8_t receive() {
    wait_idle();
    write(SPI, RECEIVE);
    wait_idle();
    return static_cast<std::uint8_t>(read(SPI) >> 8);
  }
  // Writing 0 raises chip select. This ends the command, and for a write it is the moment the
  // write cycle starts.
  void end() { write(SPI, 0); }

  // Bit 0 of the result is write in progress and bit 1 is the write enable latch. The command is
  // ended before returning, so the next one starts fresh.
  std::uint8_t status() {
    send(0x05);
    const std::uint8_t s = receive();
    end();
    return s;
  }
  // Status reads 100 µs apart until the part is ready.
  bool wait_ready(unsigned attempts = 100) {
    // The default 100 pauses of 100 µs add up to 10 ms, longer than the 5 ms write cycle the page
    // test steps over. False means every attempt saw bit 0 set.
    for (unsigned i = 0; i < attempts; ++i) {
      if (!(status() & 1)) return true;
      host_.now += PAUSE_NS;
    }
    return false;
  }
  // Sends the high byte first. 0x1234 goes out as 34 with width 1, 12 34 with width 2 and 00 12 34
  // with width 3, where the top byte is zero because offsets have only 16 bits.
  void send_address(std::uint16_t offset, unsigned width) {
    if (width == 3) send(0x00);
    if (width >= 2) send(static_cast<std::uint8_t>(offset >> 8));
    send(static_cast<std::uint8_t>(offset));
  }
  std::uint16_t read16(std::uint16_t offset, unsigned width) {
    wait_ready();
    send(0x03);
    send_address(offset, width);
    // One command serves both bytes: chip select stays low, so the part moves on to the next
    // address by itself.
    const std::uint8_t low = receive();
    const std::uint8_t high = receive();
    end();
    return static_cast<std::uint16_t>(low | high << 8);
  }
  // One write command of `count` bytes counting up from `first`.
  void write_bytes(std::uint16_t offset, unsigned count, std::uint8_t first, unsigned width) {
    wait_ready();
    // Write enable is a command of its own and needs its own end(); the latch it sets is used up
    // by the write that follows.
    send(0x06);
    end();
    send(0x02);
    send_address(offset, width);
    for (unsigned i = 0; i < count; ++i) send(static_cast<std::uint8_t>(first + i));
    // Returns with the write cycle still running, so a caller can observe it; the next command
    // that needs the part must wait first.
    end();
  }
  // `enable` = false leaves out the 0x06 command and `wait` = false skips the ready poll, which
  // lets tests send writes that the part must refuse. The low byte goes first, and as in
  // write_bytes the cycle is still running on return.
  void write16(std::uint16_t offset, std::uint16_t value, unsigned width, bool enable = true,
               bool wait = true) {
    if (wait) wait_ready();
    if (enable) {
      send(0x06);
      end();
    }
    send(0x02);
    send_address(offset, width);
    send(static_cast<std::uint8_t>(value));
    send(static_cast<std::uint8_t>(value >> 8));
    end();
  }

  static constexpr std::uint64_t ACCESS_NS = 1000;
  static constexpr std::uint64_t PAUSE_NS = 100'000;

 private:
  sim::DeviceModel& model_;
  FakeHost& host_;
};

// The host is declared before the model, so it is destroyed after it and outlives the model built
// on it. The preset at 0x1010 is there for the plain storage test.
struct Bridge {
  explicit Bridge(sim::EepromDescription eeprom = {}, sim::ModelKeys keys = {}) {
    auto desc = model_description(sim::ModelKind::pcie_bridge, eeprom);
    desc.keys = keys;
    desc.registers = {{0x1010, 0x600D}};
    model = build_model(desc, host);
  }
  FakeHost host;
  std::unique_ptr<sim::DeviceModel> model;
};

// Only names the image file; unless a test creates it first, the part starts out erased and reads
// 0xFF everywhere.
sim::EepromDescription part(const TempDir& dir, std::uint8_t address_bytes = 2) {
  sim::EepromDescription desc;
  desc.image = dir / "br.bin";
  desc.address_bytes = address_bytes;
  return desc;
}

TEST(ModelPcieBridge, WordsRoundTripForEachAddressWidth) {
  for (const std::uint8_t bytes : {1, 2, 3}) {
    SCOPED_TRACE(int{bytes});
    TempDir dir;
    Bridge bridge(part(dir, bytes));
    SpiDriver driver(*bridge.model, bridge.host);
    driver.write16(0x0010, 0xBEEF, bytes);
    // 0xFE and 0xFF are the last addresses that one address byte can reach, so the same offsets
    // work for all three widths.
    driver.write16(0x00FE, 0x1234, bytes);
    EXPECT_EQ(driver.read16(0x0010, bytes), 0xBEEF);
    EXPECT_EQ(driver.read16(0x00FE, bytes), 0x1234);
    EXPECT_EQ(driver.read16(0x0012, bytes), 0xFFFF);
    bridge.model->flush();
    const auto image = read_bytes(dir / "br.bin");
    ASSERT_EQ(image.size(), 8192u);
    EXPECT_EQ(image[0x10], 0xEF);  // the lower address holds the low byte
    EXPECT_EQ(file_word(image, 0xFE), 0x1234);
  }
}

// Bytes past the page's end wrap to its start within the one write cycle, and overwrite what
// the command sent there first; the page is 16 bytes, 8 with one address byte, or page_size.
TEST(ModelPcieBridge, AWriteCommandStaysInsideItsPage) {
  // In the second row, 12 bytes from 0x28 in a 16-byte page fill 0x28 to 0x2F with 00 to 07, then
  // wrap and put 08 to 0B at 0x20 to 0x23. In the last row, 70 bytes in a 64-byte page wrap after
  // 0x3F, so the final six, 0x40 to 0x45, replace the first six.
  struct Case {
    std::uint8_t address_bytes;
    std::optional<std::uint32_t> page_size;
    std::uint16_t offset;
    unsigned count;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> expect;  // address, byte
  } cases[] = {
      {2, std::nullopt, 0x20, 16, {{0x20, 0x00}, {0x2F, 0x0F}, {0x30, 0xFF}}},
      {2, std::nullopt, 0x28, 12, {{0x28, 0x00}, {0x2F, 0x07}, {0x20, 0x08}, {0x23, 0x0B}}},
      {2, std::nullopt, 0x20, 20, {{0x20, 0x10}, {0x23, 0x13}, {0x24, 0x04}, {0x30, 0xFF}}},
      {1, std::nullopt, 0x20, 12, {{0x20, 0x08}, {0x23, 0x0B}, {0x27, 0x07}, {0x28, 0xFF}}},
      {2, 32, 0x20, 32, {{0x20, 0x00}, {0x3F, 0x1F}, {0x40, 0xFF}}},
      {3, 64, 0x00, 70, {{0x00, 0x40}, {0x05, 0x45}, {0x06, 0x06}, {0x3F, 0x3F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.address_bytes} << " bytes at " << c.offset);
    TempDir dir;
    auto eeprom = part(dir, c.address_bytes);
    eeprom.page_size = c.page_size;
    eeprom.size = 256;
    Bridge bridge(eeprom);
    SpiDriver driver(*bridge.model, bridge.host);
    driver.write_bytes(c.offset, c.count, 0x00, c.address_bytes);
    EXPECT_EQ(driver.status() & 1, 1);   // one write cycle runs
    // The status read above has already used some of the 5 ms, so this step passes the end of a
    // single cycle. A cycle for each byte would still be running.
    bridge.host.now += 5000 * 1000 - 1;  // and ends after write_cycle_us, as for one byte
    EXPECT_EQ(driver.status() & 1, 0);
    bridge.model->flush();
    const auto image = read_bytes(dir / "br.bin");
    for (const auto& [address, byte] : c.expect) EXPECT_EQ(image.at(address), byte) << address;
  }
}

// The part expects two address bytes throughout. With width 1 the bytes after the opcode are 34 EF
// BE, so the address is 0x34EF and only BE is data. With width 3 they are 00 12 34 EF BE, so the
// address is 0x0012 and 34 EF BE are data.
TEST(ModelPcieBridge, AddressBytesThatDifferFromThePartGarbleTheTransfer) {
  struct Case {
    unsigned driver_width;
    std::uint32_t lands_at;  // where the write of 0xBEEF at 0x1234 lands
    std::uint8_t first_byte;
  } cases[] = {
      {2, 0x1234, 0xEF},
      {1, 0x34EF, 0xBE},  // the low data byte completes the address
      {3, 0x0012, 0x34},  // address 00 12, then 0x34 is taken as data
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver_width);
    TempDir dir;
    auto eeprom = part(dir);
    // 64 KiB makes every two-byte address distinct, including 0x34EF, which lies beyond the
    // default 8192 bytes.
    eeprom.size = 0x10000;
    Bridge bridge(eeprom);
    SpiDriver driver(*bridge.model, bridge.host);
    driver.write16(0x1234, 0xBEEF, c.driver_width);
    driver.wait_ready();
    bridge.model->flush();
    const auto image = read_bytes(dir / "br.bin");
    EXPECT_EQ(image.at(c.lands_at), c.first_byte);
    EXPECT_EQ(file_word(image, 0x1234) == 0xBEEF, c.lands_at == 0x1234);
  }
}

TEST(ModelPcieBridge, StatusBitsOfTheSpiRegister) {
  struct Case {
    bool present, flagged;
    std::uint8_t reported_width;
    std::uint32_t bits;
  } cases[] = {
      {true, false, 0, PRESENT | NOT_FLAGGED},
      {true, true, 0, PRESENT},
      {false, false, 0, NOT_FLAGGED},
      {true, false, 1, PRESENT | NOT_FLAGGED | 1u << 23},
      {true, false, 3, PRESENT | NOT_FLAGGED | 3u << 23},
  };
  // The register is compared whole and before any transfer, so bit 19 and the received byte must
  // read as zero too. The reported width sits at bit 23: a width of 3 gives 3 << 23.
  for (const auto& c : cases) {
    sim::EepromDescription eeprom;
    eeprom.present = c.present;
    sim::ModelKeys keys;
    keys.flagged = c.flagged;
    keys.reported_width = c.reported_width;
    Bridge bridge(eeprom, keys);
    EXPECT_EQ(SpiDriver(*bridge.model, bridge.host).read(SPI), c.bits);
  }
}

TEST(ModelPcieBridge, FaultyWritesLeaveTheImageAlone) {
  struct Case {
    const char* name;
    bool enable, wait, disable_after_enable, write_protect;
  } cases[] = {
      {"no write enable", false, true, false, false},
      {"write disabled again", true, true, true, false},
      {"write protected", true, true, false, true},
      {"written while the part is busy", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto eeprom = part(dir);
    eeprom.write_protect = c.write_protect;
    Bridge bridge(eeprom);
    SpiDriver driver(*bridge.model, bridge.host);
    if (!c.wait) driver.write16(0x0, 0x0, 2);  // starts a cycle the next write runs into
    if (c.disable_after_enable) {
      driver.send(0x06);
      driver.end();
      driver.send(0x04);
      driver.end();
    }
    // The row that disables writes passes enable = false here, otherwise write16 would send 0x06
    // again and undo the 0x04.
    driver.write16(0x20, 0x5555, 2, c.enable && !c.disable_after_enable, c.wait);
    // The part must be ready before the read back, because a busy part answers 0xFF and would look
    // like an untouched word.
    EXPECT_TRUE(driver.wait_ready());
    EXPECT_EQ(driver.read16(0x20, 2), 0xFFFF);
  }
}

TEST(ModelPcieBridge, ReadWhileTheWriteCycleRunsGetsNothing) {
  TempDir dir;
  Bridge bridge(part(dir));
  SpiDriver driver(*bridge.model, bridge.host);
  driver.write16(0x40, 0x0102, 2);
  driver.send(0x03);  // no ready wait first
  driver.send_address(0x40, 2);
  // The busy part ignored the read command and drives nothing, so the master receives all ones.
  EXPECT_EQ(driver.receive(), 0xFF);
  driver.end();
  EXPECT_TRUE(driver.wait_ready());
  // The ignored read must not have disturbed the write that was in progress.
  EXPECT_EQ(driver.read16(0x40, 2), 0x0102);
}

TEST(ModelPcieBridge, StuckPartIsBusyFromPowerOnAndTakesNothing) {
  TempDir dir;
  auto eeprom = part(dir);
  eeprom.stuck_busy = true;
  Bridge bridge(eeprom);
  SpiDriver driver(*bridge.model, bridge.host);
  EXPECT_FALSE(driver.wait_ready());
  // Skips the ready wait, which could only run out again, and sends the write straight into the
  // busy part.
  driver.write16(0x40, 0x0102, 2, true, false);
  EXPECT_FALSE(driver.wait_ready());
  EXPECT_EQ(driver.status(), 0x01);  // write in progress; not even the latch was taken
  bridge.model->flush();
  EXPECT_FALSE(std::filesystem::exists(dir / "br.bin"));
}

TEST(ModelPcieBridge, WriteCycleRunsForWriteCycleUsFromTheEnd) {
  TempDir dir;
  auto eeprom = part(dir);
  eeprom.write_cycle_us = 2000;
  sim::ModelKeys keys;
  keys.transfer_us = 0;  // bytes move at once: the clock moves only as the test says
  Bridge bridge(eeprom, keys);
  // Goes around SpiDriver, whose every access would add time to the clock.
  auto write = [&](std::uint32_t value) {
    bridge.model->write_config(INDEX, SPI - 0x1000);
    bridge.model->write_config(WINDOW, value);
  };
  auto status = [&] {
    for (const std::uint32_t request : {SEND | 0x05, RECEIVE}) write(request);
    std::uint32_t value = 0;
    bridge.model->read_config(WINDOW, value);
    write(0);
    return value >> 8 & 0xFF;
  };
  // A complete write of AA 55 to address 0x0010, but without the final 0, so chip select is still
  // low and no cycle has begun.
  for (const std::uint32_t request :
       {SEND | 0x06, 0u, SEND | 0x02, SEND | 0x00, SEND | 0x10, SEND | 0xAA, SEND | 0x55}) {
    write(request);
  }
  // Moves the clock between the last data byte and the end of the command, which tells a cycle
  // counted from chip select apart from one counted from the data.
  bridge.host.now = 7'000'000;
  write(0);  // chip select rises: the cycle runs from here
  // 0x03 is write in progress plus the latch, which stays set while the cycle runs.
  EXPECT_EQ(status(), 0x03u);
  // One nanosecond short of the 2000 µs; the next step reaches it exactly, and the part is ready
  // at that instant.
  bridge.host.now += 1'999'999;
  EXPECT_EQ(status(), 0x03u);
  bridge.host.now += 1;
  EXPECT_EQ(status(), 0x00u);  // done, and the latch cleared
}

TEST(ModelPcieBridge, StatusRegisterWriteTakesACycleAndProtectsBlocks) {
  // 0x04 and 0x08 are the block protect bits of a 25xx part. Of 8192 bytes, 0x04 protects the top
  // quarter from 0x1800, 0x08 the top half from 0x1000, and both together the whole array. 0x1FF0
  // is therefore refused in three rows and 0x0010 only in the last.
  struct Case {
    std::uint8_t status;
    bool low_lands, high_lands;  // a word at 0x0010 and at 0x1FF0 of 8192 bytes
  } cases[] = {{0x00, true, true}, {0x04, true, false}, {0x08, true, false}, {0x0C, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.status});
    TempDir dir;
    Bridge bridge(part(dir));
    SpiDriver driver(*bridge.model, bridge.host);
    // A status register write needs the latch too, so it is preceded by its own 0x06 command.
    driver.send(0x06);
    driver.end();
    driver.send(0x01);
    driver.send(c.status);
    driver.end();
    EXPECT_EQ(driver.status() & 0x01, 0x01);  // the status write programs for a cycle
    EXPECT_TRUE(driver.wait_ready());
    EXPECT_EQ(driver.status(), c.status);  // stored; the latch cleared with the cycle
    driver.write16(0x0010, 0x1234, 2);
    driver.write16(0x1FF0, 0x5678, 2);
    EXPECT_EQ(driver.read16(0x0010, 2) == 0x1234, c.low_lands);
    EXPECT_EQ(driver.read16(0x1FF0, 2) == 0x5678, c.high_lands);
  }
}

TEST(ModelPcieBridge, TransferBusyForTransferUs) {
  struct Case {
    std::uint64_t us;
    bool stuck;
  } cases[] = {{0, false}, {1, false}, {5, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.us);
    sim::ModelKeys keys;
    keys.transfer_us = c.us;
    keys.stuck_transfer = c.stuck;
    Bridge bridge({}, keys);
    SpiDriver driver(*bridge.model, bridge.host);
    // Reads WINDOW without touching INDEX or the clock; it relies on the driver.write before it
    // having left SPI selected.
    auto busy = [&] {
      std::uint32_t value = 0;
      bridge.model->read_config(WINDOW, value);
      return (value & BUSY) != 0;
    };
    driver.write(SPI, SEND | 0x06);
    // With a zero transfer time there is no busy moment to observe, and 0 * 1000 - 1 would wrap to
    // a huge unsigned step.
    if (c.us != 0) {
      bridge.host.now += c.us * 1000 - 1;
      EXPECT_TRUE(busy());
    }
    // A stuck master is still busy a full second later, while a working one is idle once the last
    // nanosecond has passed.
    bridge.host.now += c.stuck ? 1'000'000'000 : 1;
    EXPECT_EQ(busy(), c.stuck);
    // The latch is taken when the 0x06 command ends, so this must come before the status read.
    driver.end();
    for (const std::uint32_t request : {SEND | 0x05, RECEIVE}) {
      driver.write(SPI, request);
      driver.wait_idle(50);
    }
    // The latch set shows in the status byte; a stuck master never ran a byte.
    EXPECT_EQ(driver.read(SPI) >> 8 & 0xFF, c.stuck ? 0u : 0x02u);
    EXPECT_EQ((driver.read(SPI) & BUSY) != 0, c.stuck);
  }
}

TEST(ModelPcieBridge, ARequestWrittenWhileTheMasterIsBusyIsDropped) {
  TempDir dir;
  write_bytes(dir / "br.bin", {0x11, 0x22});
  sim::ModelKeys keys;
  keys.transfer_us = 5;
  Bridge bridge(part(dir), keys);
  SpiDriver driver(*bridge.model, bridge.host);
  // The second write comes 2 µs after the first, inside the 5 µs transfer, so only the opcode
  // reaches the part.
  driver.write(SPI, SEND | 0x03);
  driver.write(SPI, SEND | 0x00);  // no idle wait: dropped
  driver.send(0x00);
  // The part has had one of its two address bytes. This receive clocks in the second, and the next
  // one returns the byte at address 0.
  EXPECT_EQ(driver.receive(), 0xFF);  // still the address: the part drives nothing
  EXPECT_EQ(driver.receive(), 0x11);
  driver.end();
}

TEST(ModelPcieBridge, WindowRegistersArePlainStorage) {
  Bridge bridge;
  SpiDriver driver(*bridge.model, bridge.host);
  EXPECT_EQ(driver.read(0x1010), 0x600Du);
  driver.write(0x1064, 0xA5A5A5A5);
  EXPECT_EQ(driver.read(0x1064), 0xA5A5A5A5u);
  std::uint32_t index = 0;
  EXPECT_TRUE(bridge.model->read_config(INDEX, index));
  EXPECT_EQ(index, 0x64u);
  driver.write(0x1068, 0x1);  // past the window: dropped, reads all ones
  EXPECT_EQ(driver.read(0x1068), 0xFFFFFFFFu);
  std::uint32_t other = 0;
  // 0x80 and 0x8C lie on either side of the index and window dwords; false tells the caller that
  // the model does not own them.
  EXPECT_FALSE(bridge.model->read_config(0x80, other));
  EXPECT_FALSE(bridge.model->write_config(0x8C, 0));
}

}  // namespace
}  // namespace kvo::test
