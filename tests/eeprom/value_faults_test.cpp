// SPDX-License-Identifier: MIT
// Faults of single EEPROM values on every link: a read that fails, a write that is lost, bits
// that stick. Values beside them are read and written as on a sound part.
#include <gtest/gtest.h>

#include "eeprom_handlers.h"
#include "eeprom_rig.h"

namespace kvo::eeprom {
namespace {

using test::EepromRig;

// One family with its part's keys added; `wide` reads and writes 32-bit values, else 16.
struct Link {
  const char* name;
  ChipType chip;
  test::SimDevice (*device)(const std::string& eeprom);
  bool wide;
};

const Link LINKS[] = {
    {"microwire", 0x4726, [](const std::string& e) { return test::local_bus_device(0x6C, 8, e); },
     true},
    {"controller", 0x2620, [](const std::string& e) { return test::switch_device("", e); }, true},
    {"spi", 0x2350, [](const std::string& e) { return test::pcie_bridge_device("", e); }, false},
    {"config register", 0x3813,
     [](const std::string& e) { return test::p2p_bridge_device(0x54, 0, e); }, false},
};

StatusCode read_value(EepromRig& rig, bool wide, std::uint16_t offset, std::uint32_t& value) {
  if (wide) return eeprom_read_32_handler(rig.list(), rig.locator(), offset, value);
  std::uint16_t half = 0;
  const StatusCode status = eeprom_read_16_handler(rig.list(), rig.locator(), offset, half);
  value = half;
  return status;
}

StatusCode write_value(EepromRig& rig, bool wide, std::uint16_t offset, std::uint32_t value) {
  if (wide) return eeprom_write_32_handler(rig.list(), rig.locator(), offset, value);
  return eeprom_write_16_handler(rig.list(), rig.locator(), offset,
                                 static_cast<std::uint16_t>(value));
}

// The 16-bit word at `offset` of the patterned image, little endian.
std::uint32_t image_word(std::uint16_t offset) {
  const std::vector<std::uint8_t> bytes = test::patterned_image(256);
  return bytes.at(offset) | std::uint32_t{bytes.at(offset + 1u)} << 8;
}

// The value at `offset` as the handlers see it in the patterned image.
std::uint32_t image_value(bool wide, ChipType chip, std::uint16_t offset) {
  if (!wide) return image_word(offset);
  // Microwire puts the lower-addressed word in bits 31:16, the controller in bits 15:0.
  const std::uint32_t low = image_word(offset);
  const std::uint32_t high = image_word(offset + 2u);
  return chip == 0x4726 ? (low << 16 | high) : (high << 16 | low);
}

// The byte at 0x13 fails: the read holding it fails, the read before it does not. Where the
// link has a way to tell, the failure is seen in the very read; the configuration-register
// link has none (fixed waits, no completion bit), so its read gives what the register held.
TEST(ValueFaults, ReadOfTheFailingValueFailsInThatRead) {
  for (const Link& link : LINKS) {
    SCOPED_TRACE(link.name);
    EepromRig rig(link.chip, link.device(", read_fails_at = [0x13]"), test::patterned_image(256));
    const std::uint16_t first = link.wide ? 0x10 : 0x12;  // the value holding byte 0x13
    std::uint32_t value = 0;
    ASSERT_EQ(read_value(rig, link.wide, first - 4, value), STATUS_SUCCESS);
    EXPECT_EQ(value, image_value(link.wide, link.chip, first - 4));
    const StatusCode status = read_value(rig, link.wide, first, value);
    if (link.chip == 0x3813) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_EQ(value, image_value(false, link.chip, first - 4));  // the earlier data
    } else {
      EXPECT_EQ(status, STATUS_FAILED);
      EXPECT_EQ(value, link.wide ? 0xFFFFFFFFu : 0xFFFFu);
    }
  }
}

// `after = 1`: the first read of the value is good, the second fails.
TEST(ValueFaults, ReadFailsAfterTheGoodReadsItIsGiven) {
  for (const Link& link : LINKS) {
    if (link.chip == 0x3813) continue;  // that link cannot tell
    SCOPED_TRACE(link.name);
    EepromRig rig(link.chip, link.device(", read_fails_at = [{ offset = 0x40, after = 1 }]"),
                  test::patterned_image(256));
    std::uint32_t value = 0;
    ASSERT_EQ(read_value(rig, link.wide, 0x40, value), STATUS_SUCCESS);
    EXPECT_EQ(value, image_value(link.wide, link.chip, 0x40));
    EXPECT_EQ(read_value(rig, link.wide, 0x40, value), STATUS_FAILED);
  }
}

// A lost write takes its write cycle like any other (the next access waits it out) and
// programs nothing of the value holding byte 0x21: the link's unit (a Microwire or
// configuration-register word, a controller dword, an SPI byte). The rest lands.
TEST(ValueFaults, LostWriteProgramsNothingOfItsValue) {
  struct Case {
    const Link& link;
    unsigned value_bytes;
  };
  const Case cases[] = {{LINKS[0], 2}, {LINKS[1], 4}, {LINKS[2], 1}, {LINKS[3], 2}};
  for (const Case& c : cases) {
    const Link& link = c.link;
    SCOPED_TRACE(link.name);
    EepromRig rig(link.chip, link.device(", write_lost_at = [0x21]"), test::patterned_image(256));
    const std::uint8_t wrote[] = {0x78, 0x56, 0x34, 0x12};
    const std::uint8_t microwire[] = {0x34, 0x12, 0x78, 0x56};  // bits 31:16 first
    std::vector<std::uint8_t> expected = test::patterned_image(256);
    expected.resize(link.device("").eeprom_size, 0xFF);
    const unsigned step = link.wide ? 4 : 2;
    for (std::uint16_t at = 0x1C; at < 0x28; at = static_cast<std::uint16_t>(at + step)) {
      EXPECT_EQ(write_value(rig, link.wide, at, 0x12345678), STATUS_SUCCESS);
      for (unsigned i = 0; i < step; ++i) {
        const unsigned address = at + i;
        if (address / c.value_bytes == 0x21 / c.value_bytes) continue;
        expected[address] = link.chip == 0x4726 ? microwire[i] : wrote[i];
      }
    }
    rig.flush();
    EXPECT_EQ(test::read_bytes(rig.image_path()), expected);
  }
}

// Bits 7 and 0 of byte 0x31 read as 1 and 0 whatever the image holds or a write brings, and
// that is what the part keeps.
TEST(ValueFaults, StuckBitsReadAndLandAsStuck) {
  for (const Link& link : LINKS) {
    SCOPED_TRACE(link.name);
    EepromRig rig(link.chip,
                  link.device(", stuck_bits = [{ offset = 0x31, mask = 0x81, value = 0x80 }]"),
                  test::patterned_image(256));
    const std::uint16_t at = 0x30;
    const std::uint8_t held = 0x31 ^ 0x5A;  // 0x6B: bit 0 set, bit 7 clear
    std::uint32_t value = 0;
    ASSERT_EQ(read_value(rig, link.wide, at, value), STATUS_SUCCESS);
    const std::uint32_t stuck_held = (held & 0x7E) | 0x80;
    const unsigned shift = link.chip == 0x4726 ? 24 : 8;  // where byte 0x31 sits in the value
    EXPECT_EQ(value >> shift & 0xFF, stuck_held);
    EXPECT_EQ(write_value(rig, link.wide, at, 0x00000000), STATUS_SUCCESS);
    ASSERT_EQ(read_value(rig, link.wide, at, value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x80u << shift);
    rig.flush();
    EXPECT_EQ(test::read_bytes(rig.image_path()).at(0x31), 0x80);
  }
}

}  // namespace
}  // namespace kvo::eeprom
