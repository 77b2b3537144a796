// SPDX-License-Identifier: MIT
// The local-bus bridge model: its register file, the software reset and the 93Cx6 EEPROM
// driven bit by bit through the control register.
#include <gtest/gtest.h>

#include "model_test_kit.h"

namespace kvo::test {
namespace {

constexpr std::uint32_t CONTROL = 0x6C;
constexpr std::uint32_t CLK = 1u << 24;
constexpr std::uint32_t CS = 1u << 25;
constexpr std::uint32_t DI = 1u << 26;
constexpr std::uint32_t DO = 1u << 27;
constexpr std::uint32_t PRESENT = 1u << 28;
constexpr std::uint32_t RESET = 1u << 30;

// Drives the control register as a bit-banging driver does, with knobs for its faults, on a
// machine where every register access takes 1 µs.
class MicrowireDriver {
 public:
  MicrowireDriver(sim::DeviceModel& model, FakeHost& host, unsigned address_bits)
      : model_(model), host_(host), address_bits_(address_bits) {}

  std::uint32_t reg() {
    host_.now += ACCESS_NS;
    return model_.read_register(CONTROL, 4);
  }
  void set(std::uint32_t value) {
    host_.now += ACCESS_NS;
    model_.write_register(CONTROL, value, 4);
  }

  void pulse() {
    set(reg() | CLK);
    set(reg() & ~CLK);
  }

  // Chip select low, then high, then the command bits MSB first.
  void shift_out(std::uint32_t command, unsigned bits) {
    const std::uint32_t v = reg() & 0xF0FFFFFF;
    set(v);
    set(v | CS);
    for (unsigned i = bits; i-- > 0;) {
      set(v | CS | ((command >> i & 1) ? DI : 0));
      pulse();
    }
  }
  unsigned command_bits() const { return 3 + address_bits_; }
  std::uint32_t op(std::uint32_t opcode, std::uint32_t address) const {
    return (4 | opcode) << address_bits_ | address;
  }
  std::uint32_t ewen() const { return op(0, 3u << (address_bits_ - 2)); }
  std::uint32_t ewds() const { return op(0, 0); }

  // Reads `words` words from word address `word`, sequentially.
  std::vector<std::uint16_t> read(std::uint32_t word, unsigned words) {
    shift_out(op(2, word), command_bits());
    std::vector<std::uint16_t> out;
    for (unsigned w = 0; w < words; ++w) {
      std::uint16_t value = 0;
      for (int b = 0; b < 16; ++b) {
        pulse();
        value = static_cast<std::uint16_t>(value << 1 | ((reg() & DO) ? 1 : 0));
      }
      out.push_back(value);
    }
    set(reg() & 0x70FFFFFF);
    return out;
  }
  std::uint16_t read_word(std::uint32_t word) { return read(word, 1)[0]; }

  // Sends a command with `data_bits` bits of data, ends it with chip select low then high,
  // and returns how many reads showed busy before ready (up to `max_polls`).
  unsigned send_with_data(std::uint32_t command, std::uint16_t data, unsigned data_bits = 16,
                          unsigned max_polls = 100) {
    shift_out(command, command_bits());
    const std::uint32_t f = reg() & 0x70FFFFFF;
    for (unsigned i = data_bits; i-- > 0;) {
      set(f | CS | (((data >> (i % 16)) & 1) ? DI : 0));
      pulse();
    }
    set(f);
    set(f | CS);
    return wait_ready(max_polls);
  }

  unsigned wait_ready(unsigned max_polls) {
    unsigned busy = 0;
    while (busy < max_polls && !(reg() & DO)) ++busy;
    return busy;
  }

  // The whole word write: enable, write, wait, disable.
  unsigned write_word(std::uint32_t word, std::uint16_t value, unsigned max_polls = 100) {
    shift_out(ewen(), command_bits());
    const unsigned busy = send_with_data(op(1, word), value, 16, max_polls);
    shift_out(ewds(), command_bits());
    set(reg() & 0xF0FFFFFF);
    return busy;
  }

  static constexpr std::uint64_t ACCESS_NS = 1000;

 private:
  sim::DeviceModel& model_;
  FakeHost& host_;
  unsigned address_bits_;
};

struct Board {
  explicit Board(sim::EepromDescription eeprom = {},
                 std::map<std::uint32_t, std::uint32_t> registers = {}) {
    auto desc = model_description(sim::ModelKind::local_bus, eeprom);
    desc.registers = std::move(registers);
    model = build_model(desc, host);
  }
  FakeHost host;
  std::unique_ptr<sim::DeviceModel> model;
};

sim::EepromDescription part(const TempDir& dir, unsigned address_bits) {
  sim::EepromDescription desc;
  desc.image = dir / "u5.bin";
  desc.address_bits = static_cast<std::uint8_t>(address_bits);
  // Chip select falls at T and rises at T + 1 µs; reads at T + 2, 3, 4 µs show busy.
  desc.write_cycle_us = 5;
  return desc;
}

TEST(ModelLocalBus, WordsRoundTripAndReachTheImage) {
  for (const unsigned bits : {6u, 8u}) {
    SCOPED_TRACE(bits);
    TempDir dir;
    Board board(part(dir, bits));
    MicrowireDriver driver(*board.model, board.host, bits);
    const std::uint32_t last = (1u << bits) - 1;
    EXPECT_EQ(driver.write_word(0, 0x1234), 3u);  // busy for three reads of 1 µs
    EXPECT_EQ(driver.write_word(1, 0x5678), 3u);
    EXPECT_EQ(driver.write_word(last, 0xA5C3), 3u);
    EXPECT_EQ(driver.read(0, 3), (std::vector<std::uint16_t>{0x1234, 0x5678, 0xFFFF}));
    EXPECT_EQ(driver.read(last, 2), (std::vector<std::uint16_t>{0xA5C3, 0x1234}));  // wraps
    board.model->flush();
    const auto image = read_bytes(dir / "u5.bin");
    ASSERT_EQ(image.size(), 2u << bits);
    EXPECT_EQ(file_word(image, 0), 0x1234);
    EXPECT_EQ(file_word(image, 2), 0x5678);
    EXPECT_EQ(file_word(image, 2 * last), 0xA5C3);
  }
}

TEST(ModelLocalBus, ReadOutputsADummyZeroBeforeTheData) {
  TempDir dir;
  write_bytes(dir / "u5.bin", {0xFF, 0xFF});
  Board board(part(dir, 8));
  MicrowireDriver driver(*board.model, board.host, 8);
  driver.shift_out(driver.op(2, 0), 11);
  EXPECT_EQ(driver.reg() & DO, 0u);  // the dummy bit, although the word is all ones
  driver.pulse();
  EXPECT_EQ(driver.reg() & DO, DO);
}

TEST(ModelLocalBus, BusyShowsWhileTheWriteCycleRuns) {
  struct Case {
    std::uint64_t write_cycle_us;
    bool stuck;
    unsigned busy_reads;  // of at most 50; the first read comes 2 µs after chip select fell
  } cases[] = {{0, false, 0}, {2, false, 0}, {3, false, 1}, {9, false, 7}, {3, true, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write_cycle_us);
    TempDir dir;
    auto eeprom = part(dir, 8);
    eeprom.write_cycle_us = c.write_cycle_us;
    eeprom.stuck_busy = c.stuck;
    Board board(eeprom);
    MicrowireDriver driver(*board.model, board.host, 8);
    EXPECT_EQ(driver.write_word(4, 0x0F0F, 50), c.busy_reads);
    // A stuck part is busy from power-on: it takes no instruction, and answers no read.
    EXPECT_EQ(driver.read_word(4), c.stuck ? 0x0000 : 0x0F0F);
  }
}

TEST(ModelLocalBus, FaultyWritesLeaveTheWordAlone) {
  struct Case {
    const char* name;
    bool enable;
    bool disable_first;  // EWDS between EWEN and the write
    unsigned data_bits;
    bool write_protect;
  } cases[] = {
      {"no write enable", false, false, 16, false},
      {"write disabled again", true, true, 16, false},
      {"one data bit short", true, false, 15, false},
      {"write protected", true, false, 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto eeprom = part(dir, 8);
    eeprom.write_protect = c.write_protect;
    Board board(eeprom);
    MicrowireDriver driver(*board.model, board.host, 8);
    if (c.enable) driver.shift_out(driver.ewen(), 11);
    if (c.disable_first) driver.shift_out(driver.ewds(), 11);
    EXPECT_EQ(driver.send_with_data(driver.op(1, 9), 0x1357, c.data_bits), 0u);  // no cycle
    EXPECT_EQ(driver.read_word(9), 0xFFFF);
    board.model->flush();
    EXPECT_FALSE(std::filesystem::exists(dir / "u5.bin"));
  }
}

TEST(ModelLocalBus, WrongCommandLengthHitsAnotherWord) {
  TempDir dir;
  Board board(part(dir, 6));
  MicrowireDriver wrong(*board.model, board.host,
                        8);  // 11-bit commands to a part with 6 address bits
  wrong.write_word(1, 0x8001);
  MicrowireDriver right(*board.model, board.host, 6);
  EXPECT_EQ(right.read_word(1), 0xFFFF);
  // Start, opcode 01, address 000000, then the two extra address bits "01" lead the data.
  EXPECT_EQ(right.read_word(0), 0x6000);
}

TEST(ModelLocalBus, AWriteSentWhileBusyIsLost) {
  TempDir dir;
  auto eeprom = part(dir, 8);
  eeprom.write_cycle_us = 1000;
  Board board(eeprom);
  MicrowireDriver driver(*board.model, board.host, 8);
  EXPECT_EQ(driver.write_word(0x10, 0x1111, 1), 1u);  // gives up while still busy
  driver.write_word(0x11, 0x2222, 1);                 // every bit of it lands in the cycle
  driver.set(driver.reg() | CS);
  EXPECT_LT(driver.wait_ready(2000), 2000u);
  EXPECT_EQ(driver.read(0x10, 2), (std::vector<std::uint16_t>{0x1111, 0xFFFF}));
}

TEST(ModelLocalBus, EraseAndWholeArrayInstructions) {
  struct Case {
    const char* name;
    std::uint32_t opcode, address;
    bool with_data;
    std::uint16_t word2, word5;
  } cases[] = {
      {"erase word 2", 3, 2, false, 0xFFFF, 0x0000},
      {"erase all", 0, 2u << 4, false, 0xFFFF, 0xFFFF},
      {"write all", 0, 1u << 4, true, 0x4242, 0x4242},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_bytes(dir / "u5.bin", std::vector<std::uint8_t>(128, 0));
    Board board(part(dir, 6));
    MicrowireDriver driver(*board.model, board.host, 6);
    driver.shift_out(driver.ewen(), 9);
    if (c.with_data) {
      driver.send_with_data(driver.op(c.opcode, c.address), 0x4242);
    } else {
      driver.shift_out(driver.op(c.opcode, c.address), 9);
      driver.set(driver.reg() & ~CS);
      driver.set(driver.reg() | CS);
      driver.wait_ready(100);
    }
    EXPECT_EQ(driver.read_word(2), c.word2);
    EXPECT_EQ(driver.read_word(5), c.word5);
  }
}

TEST(ModelLocalBus, AbsentEepromReadsAllOnesAndTakesNothing) {
  TempDir dir;
  auto eeprom = part(dir, 8);
  eeprom.present = false;
  Board board(eeprom);
  MicrowireDriver driver(*board.model, board.host, 8);
  EXPECT_EQ(driver.reg() & PRESENT, 0u);
  EXPECT_EQ(driver.write_word(0, 0x0000), 0u);
  EXPECT_EQ(driver.read_word(0), 0xFFFF);
  board.model->flush();
  EXPECT_FALSE(std::filesystem::exists(dir / "u5.bin"));
}

TEST(ModelLocalBus, ControlRegisterKeepsItsOtherBitsAndGuardsTheReadOnlyOnes) {
  Board board({}, {{CONTROL, 0x0000'0100}});
  EXPECT_EQ(board.model->read_register(CONTROL, 4), 0x0000'0100 | PRESENT | DO);
  board.model->write_register(CONTROL, 0x8000'00FF & ~PRESENT, 4);
  EXPECT_EQ(board.model->read_register(CONTROL, 4), 0x8000'00FF | PRESENT | DO);
  board.model->write_register(CONTROL + 3, 0x00, 1);  // bits 27 and 28 cannot be cleared
  EXPECT_EQ(board.model->read_register(CONTROL, 4), 0x0000'00FF | PRESENT | DO);
}

TEST(ModelLocalBus, SoftwareResetRestoresRegistersAndConfiguration) {
  Board board({}, {{0x74, 0x0A}, {0x10, 0x1234}});
  board.model->write_register(0x74, 0xEE, 4);
  board.model->write_register(0x20, 0x55, 4);
  board.model->write_register(CONTROL, 0x2000'0000, 4);  // bit 29 is plain storage
  EXPECT_TRUE(board.host.restored.empty());
  board.model->write_register(CONTROL, RESET | 0x77, 4);
  EXPECT_EQ(board.host.restored, (std::vector<std::uint16_t>{0x3C, 0x44, 0x48}));
  EXPECT_EQ(board.model->read_register(0x74, 4), 0x0Au);
  EXPECT_EQ(board.model->read_register(0x10, 4), 0x1234u);
  EXPECT_EQ(board.model->read_register(0x20, 4), 0u);
  EXPECT_EQ(board.model->read_register(CONTROL, 4), PRESENT | DO);
}

TEST(ModelLocalBus, RegisterFileServesEveryAccessWidth) {
  Board board({}, {{0x10, 0x44332211}, {0x14, 0x88776655}});
  struct Read {
    std::uint32_t offset;
    unsigned width;
    std::uint32_t value;
  } reads[] = {{0x10, 4, 0x44332211},
               {0x11, 1, 0x22},
               {0x12, 2, 0x4433},
               {0x13, 2, 0x5544},
               {0x12, 4, 0x66554433}};
  for (const auto& r : reads) EXPECT_EQ(board.model->read_register(r.offset, r.width), r.value);
  board.model->write_register(0x13, 0xBBAA, 2);
  EXPECT_EQ(board.model->read_register(0x10, 4), 0xAA332211u);
  EXPECT_EQ(board.model->read_register(0x14, 4), 0x887766BBu);
}

}  // namespace
}  // namespace kvo::test
