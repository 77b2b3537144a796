// SPDX-License-Identifier: MIT
// What each protocol puts on its link, decoded from the recorded platform accesses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "eeprom_handlers.h"
#include "eeprom_rig.h"
#include "platform.h"

namespace kvo::eeprom {
namespace {

using test::Access;
using test::EepromRig;

// ---- Microwire: bits the EEPROM samples, one list per chip-select cycle ----

constexpr std::uint32_t MW_CLOCK = 1u << 24;
constexpr std::uint32_t MW_SELECT = 1u << 25;
constexpr std::uint32_t MW_DATA_IN = 1u << 26;

// Result of decoding one chip-select cycle. `length` goes on counting past 32 while `bits` stops,
// so a read of 11 command and 32 data clocks has length 43 and keeps the command plus the first 21
// data bits.
struct SelectCycle {
  std::uint32_t bits = 0;  // first up to 32 sampled bits, most significant first
  unsigned length = 0;     // number of rising clock edges while selected
};

// Replays the values written to the control register and compares each with the one before it, so
// only edges matter: a rise of select opens a cycle, and a rise of the clock while selected
// samples one data bit.
std::vector<SelectCycle> microwire_cycles(const test::RecordingPlatform& recorder,
                                          std::uint32_t control) {
  std::vector<SelectCycle> cycles;
  std::uint32_t previous = 0;
  for (std::uint32_t v : test::register_writes(recorder, control)) {
    const bool selected = (v & MW_SELECT) != 0;
    // `previous` starts at 0, so even a first write with select already high opens a cycle. This
    // is why `cycles.back()` below has an element to return.
    if (selected && (previous & MW_SELECT) == 0) cycles.emplace_back();
    if (selected && (v & MW_CLOCK) != 0 && (previous & MW_CLOCK) == 0) {
      SelectCycle& c = cycles.back();
      // Bits past the 32nd are dropped rather than shifted in, otherwise the command at the top
      // would be pushed out by the data that follows it.
      if (c.length < 32) c.bits = (c.bits << 1) | ((v & MW_DATA_IN) != 0 ? 1 : 0);
      ++c.length;
    }
    previous = v;
  }
  // Select can rise and fall with no clock in between. Such cycles carry no command, and dropping
  // them lets the tests compare exact cycle counts.
  std::erase_if(cycles, [](const SelectCycle& c) { return c.length == 0; });
  return cycles;
}

// The first n bits of a cycle.
std::uint32_t head_bits(const SelectCycle& c, unsigned n) {
  // The kept bits sit at the low end, so the first n are reached by shifting the rest out: with 43
  // clocks and n = 11, kept is 32 and the shift is 21. n must be from 1 to `kept`, since the
  // unsigned difference would wrap for a larger n.
  const unsigned kept = c.length < 32 ? c.length : 32;
  return c.bits >> (kept - n);
}

// A read command is a start bit, opcode 10 and the word address, which is the byte offset halved.
// With 8 address bits, offset 0x1FC gives 0x600 | 0xFE = 0x6FE in 11 bits; with 6 bits, offset
// 0x20 gives 0x180 | 0x10 = 0x190 in 9 bits.
TEST(MicrowireSequence, ReadCommandPerChip) {
  struct Case {
    ChipType chip;
    std::uint16_t control;
    unsigned address_bits;
    std::uint16_t offset;
    std::uint32_t command;
    unsigned length;
  };
  const Case cases[] = {
      {0x4726, 0x6C, 8, 0x00, 0x600, 11}, {0x4726, 0x6C, 8, 0x1FC, 0x6FE, 11},
      {0x4712, 0x50, 8, 0x20, 0x610, 11}, {0x4721, 0x50, 6, 0x20, 0x190, 9},
      {0x4743, 0x6C, 6, 0x7C, 0x1BE, 9},  {0x5160, 0x6C, 8, 0x08, 0x604, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " offset " << c.offset);
    EepromRig rig(c.chip, test::local_bus_device(c.control, c.address_bits),
                  test::patterned_image(512));
    std::uint32_t value = 0;
    ASSERT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), c.offset, value), STATUS_SUCCESS);
    const std::vector<std::uint8_t> image = test::patterned_image(512);
    const auto word = [&](std::size_t k) { return image[2 * k] | image[2 * k + 1] << 8; };
    // Each word is stored low byte first, but the word at the lower offset becomes the upper half
    // of the dword.
    EXPECT_EQ(value, std::uint32_t(word(c.offset / 2)) << 16 | word(c.offset / 2 + 1));

    const std::vector<SelectCycle> cycles = microwire_cycles(rig.recorder(), c.control);
    // A single cycle shows that both words come from one read command: select stays high and the
    // second word follows without a new address.
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].length, c.length + 32);  // the command, then 32 data clocks
    EXPECT_EQ(head_bits(cycles[0], c.length), c.command);
  }
}

// Measures the length of a clock pulse in reads of the control register, counted between the write
// that raises the clock and the write that lowers it.
TEST(MicrowireSequence, ClockStaysHighForTwentyRegisterReads) {
  EepromRig rig(0x4726, test::local_bus_device(0x6C, 8));
  std::uint32_t value = 0;
  ASSERT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), 0, value), STATUS_SUCCESS);
  const std::uint64_t control = test::BAR0_ADDRESS + 0x6C;
  bool high = false;
  int reads = 0;
  int pulses = 0;
  for (const Access& a : rig.recorder().accesses()) {
    if (a.address != control) continue;
    if (a.kind == Access::memory_read) ++reads;
    if (a.kind != Access::memory_write) continue;
    const bool clock = (a.value & MW_CLOCK) != 0;
    // The count is judged at the falling write, so a pulse is counted only once it has ended.
    if (high && !clock) {
      EXPECT_EQ(reads, 20) << "pulse " << pulses;
      ++pulses;
    }
    // Reads made while the clock is low are discarded here, so they cannot make a short pulse look
    // long enough.
    if (!high && clock) reads = 0;
    high = clock;
  }
  EXPECT_EQ(pulses, 11 + 32);
}

// A dword write is two word writes, each with its own enable and disable, hence six cycles. For 8
// address bits enable is 0x4C0, write is 0x500 plus the word address and disable is 0x400, all in
// 11 bits; for 6 address bits the same commands take 9 bits.
TEST(MicrowireSequence, WriteSendsEachWordBetweenEnableAndDisable) {
  struct Case {
    ChipType chip;
    std::uint16_t control;
    unsigned address_bits;
    std::uint32_t enable, write, disable;
    unsigned length;
  };
  for (const Case& c : {Case{0x4726, 0x6C, 8, 0x4C0, 0x500, 0x400, 11},
                        Case{0x4743, 0x6C, 6, 0x130, 0x140, 0x100, 9}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip);
    EepromRig rig(c.chip, test::local_bus_device(c.control, c.address_bits));
    ASSERT_EQ(eeprom_write_32_handler(rig.list(), rig.locator(), 4, 0x12345678), STATUS_SUCCESS);
    const std::vector<SelectCycle> cycles = microwire_cycles(rig.recorder(), c.control);
    ASSERT_EQ(cycles.size(), 6u);
    // Word 2 takes 0x1234, then word 3 takes 0x5678.
    const std::uint32_t words[] = {0x1234, 0x5678};
    for (int pass = 0; pass < 2; ++pass) {
      // Each pass owns three consecutive cycles: 0 to 2 for word 2, 3 to 5 for word 3.
      const SelectCycle* p = &cycles[3 * pass];
      EXPECT_EQ(p[0].length, c.length);
      EXPECT_EQ(p[0].bits, c.enable);
      EXPECT_EQ(p[1].length, c.length + 16);
      // Command and data together take 27 or 25 bits, so the whole cycle fits in `bits`. For the
      // first pass on 8 address bits this is (0x500 | 2) << 16 | 0x1234 = 0x05021234.
      EXPECT_EQ(p[1].bits, (c.write | (2 + pass)) << 16 | words[pass]);
      EXPECT_EQ(p[2].length, c.length);
      EXPECT_EQ(p[2].bits, c.disable);
    }
    std::uint32_t back = 0;
    EXPECT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), 4, back), STATUS_SUCCESS);
    EXPECT_EQ(back, 0x12345678u);
  }
}

// ---- Controller: command words written to 0x260 ----

TEST(ControllerSequence, ReadAndWriteCommandWords) {
  EepromRig rig(0x2620, test::switch_device());
  std::uint32_t value = 0;
  // The low half of the read command is 0x6000 plus the dword index, 0x0C / 4 = 3. The upper half
  // repeats the bit found in the status register, giving 0x00016003.
  ASSERT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), 0x0C, value), STATUS_SUCCESS);
  // Status register of a present, ready part: bit 16 alone, so u = 0x00010000.
  EXPECT_EQ(test::register_writes(rig.recorder(), 0x260),
            (std::vector<std::uint32_t>{0xA000, 0x00016003}));

  rig.recorder().clear();
  // Order matters here: status, write enable, data into 0x264, and last the command at 0x260 that
  // names dword 0x100 / 4 = 0x40.
  ASSERT_EQ(eeprom_write_32_handler(rig.list(), rig.locator(), 0x100, 0xCAFEF00D), STATUS_SUCCESS);
  std::vector<std::uint32_t> control;
  std::vector<std::string> order;
  for (const Access& a : rig.recorder().accesses()) {
    if (a.kind != Access::memory_write) continue;
    char text[32];
    // Addresses are shown relative to the register base, so one list of strings checks registers,
    // values and their order at once.
    std::snprintf(text, sizeof text, "%03x=%08x", unsigned(a.address - test::BAR0_ADDRESS),
                  a.value);
    order.push_back(text);
  }
  // The part may still be busy with nothing: ready at the first status read.
  EXPECT_EQ(order, (std::vector<std::string>{"260=0000a000", "260=0001c000", "264=cafef00d",
                                             "260=00014040"}));
  ASSERT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), 0x100, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0xCAFEF00Du);
}

TEST(ControllerSequence, ReadStatusRepeatsWhileTheWriteCycleRuns) {
  EepromRig rig(0x2620, test::switch_device("", ", write_cycle_us = 40"));
  ASSERT_EQ(eeprom_write_32_handler(rig.list(), rig.locator(), 0, 1), STATUS_SUCCESS);
  // Drops the accesses of the write, leaving only the polling done by the read that follows it.
  rig.recorder().clear();
  std::uint32_t value = 0;
  ASSERT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), 0, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  const std::vector<std::uint32_t> writes = test::register_writes(rig.recorder(), 0x260);
  ASSERT_GE(writes.size(), 5u);  // three busy status reads at least, then ready, then read
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i], 0xA000u);
  // Only the low half is compared: dword index 0 leaves the bare read command 0x6000, while the
  // upper half depends on the status.
  EXPECT_EQ(writes.back() & 0xFFFF, 0x6000u);
}

// ---- SPI: bytes sent on the link, as "03 12 34 R R E" (see test::spi_link) ----

TEST(SpiSequence, AddressBytesFollowTheWidth) {
  struct Case {
    std::uint8_t entry_width;
    std::uint8_t reported_width;
    std::uint16_t offset;
    unsigned part_address_bytes;
    const char* link;
  };
  const Case cases[] = {
      {2, 0, 0x1234, 2, "05 R E 03 12 34 R R E"},
      {3, 0, 0x1234, 3, "05 R E 03 00 12 34 R R E"},
      {1, 0, 0x0034, 1, "05 R E 03 34 R R E"},
      {2, 1, 0x0034, 1, "05 R E 03 34 R R E"},  // the chip's report wins
      {1, 3, 0x1234, 3, "05 R E 03 00 12 34 R R E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "entry width " << int(c.entry_width) << ", reported " << int(c.reported_width));
    const std::string keys = "reported_width = " + std::to_string(c.reported_width);
    const std::string eeprom = ", address_bytes = " + std::to_string(c.part_address_bytes);
    // One address byte can name 256 bytes, so the one-byte part is built no larger than that.
    const std::size_t size = c.part_address_bytes == 1 ? 256 : 8192;
    EepromRig rig(0x2350, test::pcie_bridge_device(keys, eeprom, size));
    rig.entry().eeprom_address_width = c.entry_width;
    // Marks the width as already settled, so no probe reads appear in the expected link text.
    rig.entry().eeprom_width_source = WIDTH_SET;
    std::uint16_t value = 0;
    ASSERT_EQ(eeprom_read_16_handler(rig.list(), rig.locator(), c.offset, value), STATUS_SUCCESS);
    EXPECT_EQ(test::spi_link(rig.recorder()), c.link);
  }
}

// Write enable goes out in a transaction of its own, closed by E before the write command starts.
// 0xBEEF then travels as EF BE after the two address bytes.
TEST(SpiSequence, WriteEnablesThenSendsTheLowByteFirst) {
  EepromRig rig(0x2350, test::pcie_bridge_device());
  rig.entry().eeprom_width_source = WIDTH_SET;
  ASSERT_EQ(eeprom_write_16_handler(rig.list(), rig.locator(), 0x10, 0xBEEF), STATUS_SUCCESS);
  EXPECT_EQ(test::spi_link(rig.recorder()), "05 R E 06 E 02 00 10 EF BE E");
}

TEST(SpiSequence, SetWidthReachesTheNextAccess) {
  EepromRig rig(0x2351, test::pcie_bridge_device("", ", address_bytes = 1", 256));
  ASSERT_EQ(eeprom_set_address_width_handler(rig.list(), rig.locator(), 1), STATUS_SUCCESS);
  // Setting the width only changes what later accesses use; nothing is sent to the part.
  EXPECT_EQ(test::link_write_count(rig.recorder()), 0u);
  ASSERT_EQ(eeprom_write_16_handler(rig.list(), rig.locator(), 0x20, 0x1234), STATUS_SUCCESS);
  std::uint16_t value = 0;
  rig.recorder().clear();
  ASSERT_EQ(eeprom_read_16_handler(rig.list(), rig.locator(), 0x20, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x1234);
  // The part is still programming the word: status polls until it is done.
  EXPECT_TRUE(test::spi_link(rig.recorder()).ends_with("05 R E 03 20 R R E"))
      << test::spi_link(rig.recorder());
}

// ---- Configuration register: dwords, the 0xD8 frame, and the fixed waits ----

std::vector<std::string> config_trace(const test::RecordingPlatform& recorder) {
  // Renders configuration accesses and waits as text in the order they happened, so a test can
  // compare registers, values and delays in one list.
  std::vector<std::string> out;
  for (const Access& a : recorder.accesses()) {
    char text[40];
    switch (a.kind) {
      case Access::config_read:
        std::snprintf(text, sizeof text, "R %03x", unsigned(a.address));
        break;
      case Access::config_write:
        std::snprintf(text, sizeof text, "W %03x %08x", unsigned(a.address), a.value);
        break;
      case Access::wait:
        std::snprintf(text, sizeof text, "wait %u", a.value);
        break;
      default:
        // Continues the outer loop, so memory accesses leave no line in the trace.
        continue;
    }
    out.push_back(text);
  }
  return out;
}

// The link has no ready poll: the command 0x5001 carries offset 0x50 in its second byte, and the
// result is read from the same register after a fixed 50 ms. The clock check shows that the wait
// really passes on the platform.
TEST(ConfigSequence, ReadAndWriteWaitFixedTimes) {
  EepromRig rig(0x3813, test::p2p_bridge_device(0x54), test::patterned_image(256));
  std::uint16_t value = 0;
  const std::uint64_t start = platform::current_platform().now_us();
  ASSERT_EQ(eeprom_read_16_handler(rig.list(), rig.locator(), 0x50, value), STATUS_SUCCESS);
  EXPECT_GE(platform::current_platform().now_us() - start, 50000u);
  EXPECT_EQ(value, 0x0B0A);
  EXPECT_EQ(config_trace(rig.recorder()),
            (std::vector<std::string>{"W 054 00005001", "wait 50000", "R 054"}));
}

// Chips with a gate register need each operation wrapped separately: 0xD8 is read, set to 0x40,
// and set to 0 afterwards. A gate of 0 in a case means no frame.
TEST(ConfigSequence, ControlRegisterPerChipAndTheGateFrame) {
  struct Case {
    ChipType chip;
    std::uint16_t control;
    std::uint16_t gate;
  };
  for (const Case c : {Case{0x3814, 0xC8, 0}, Case{0x3762, 0x54, 0xD8}, Case{0x3916, 0x54, 0xD8}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip);
    EepromRig rig(c.chip, test::p2p_bridge_device(c.control, c.gate));
    ASSERT_EQ(eeprom_write_16_handler(rig.list(), rig.locator(), 0x52, 0xBEEF), STATUS_SUCCESS);
    std::uint16_t value = 0;
    ASSERT_EQ(eeprom_read_16_handler(rig.list(), rig.locator(), 0x52, value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0xBEEF);

    char control[8];
    std::snprintf(control, sizeof control, "%03x", c.control);
    const std::string reg = control;
    std::vector<std::string> expected;
    const auto framed = [&](std::vector<std::string> body) {
      if (c.gate != 0) expected.insert(expected.end(), {"R 0d8", "W 0d8 00000040"});
      expected.insert(expected.end(), body.begin(), body.end());
      if (c.gate != 0) expected.push_back("W 0d8 00000000");
    };
    // The write command holds the data in its upper half, the offset in the second byte and 03 in
    // the lowest; the read uses 01 there. The write waits twice as long as the read.
    framed({"W " + reg + " beef5203", "wait 100000"});
    framed({"W " + reg + " 00005201", "wait 50000", "R " + reg});
    EXPECT_EQ(config_trace(rig.recorder()), expected);
  }
}

// ---- Offsets beyond a link's reach never reach the chip ----

TEST(EepromReach, OffsetsBeyondTheLinkAreRefusedBeforeAnyAccess) {
  struct Case {
    const char* name;
    ChipType chip;
    test::SimDevice device;
    std::uint8_t entry_width;
    // The limits follow from the address field: 8 bits of word address reach 512 bytes, so the
    // last dword is at 0x1FC; 6 bits reach 128 bytes, so 0x7C; one byte address ends at 0xFC.
    std::uint16_t last_good;  // largest dword offset the link reaches
  };
  const Case cases[] = {
      {"controller", 0x2620, test::switch_device(), 2, 0x3FFC},
      {"microwire 8 bits", 0x4726, test::local_bus_device(0x6C, 8), 2, 0x1FC},
      {"microwire 6 bits", 0x4721, test::local_bus_device(0x50, 6), 2, 0x7C},
      {"spi 1 byte", 0x2350, test::pcie_bridge_device("", ", address_bytes = 1", 256), 1, 0xFC},
      {"config", 0x3813, test::p2p_bridge_device(0x54), 2, 0xFC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device);
    rig.entry().eeprom_address_width = c.entry_width;
    rig.entry().eeprom_width_source = WIDTH_SET;
    DeviceList& l = rig.list();
    const DeviceLocator& at = rig.locator();
    std::uint32_t u32 = 0;
    EXPECT_EQ(eeprom_read_32_handler(l, at, c.last_good, u32), STATUS_SUCCESS);

    const auto beyond = static_cast<std::uint16_t>(c.last_good + 4);
    rig.recorder().clear();
    // Preset to a value other than all ones, so the checks below prove that a refused read
    // overwrites its output.
    u32 = 0x1234;
    std::uint16_t u16 = 0x1234;
    EXPECT_EQ(eeprom_read_32_handler(l, at, beyond, u32), STATUS_BAD_OFFSET);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(eeprom_write_32_handler(l, at, beyond, 0), STATUS_BAD_OFFSET);
    EXPECT_EQ(eeprom_read_16_handler(l, at, beyond, u16), STATUS_BAD_OFFSET);
    EXPECT_EQ(u16, 0xFFFF);
    // Also tries the second word of the refused dword, 0x102 for the one-byte SPI part.
    EXPECT_EQ(eeprom_write_16_handler(l, at, static_cast<std::uint16_t>(beyond + 2), 0),
              STATUS_BAD_OFFSET);
    EXPECT_EQ(test::link_write_count(rig.recorder()), 0u);
  }
}

}  // namespace
}  // namespace kvo::eeprom
