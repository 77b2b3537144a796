// SPDX-License-Identifier: MIT
// The image CRC: its check values, the image it covers per chip, storing and reading it back.
#include "eeprom_crc.h"

#include <gtest/gtest.h>

#include <vector>

#include "eeprom_handlers.h"
#include "eeprom_rig.h"

namespace kvo::eeprom {
namespace {

using test::EepromRig;

// Checks the CRC arithmetic on known words, then the two handlers built on it: update reads the
// chip's image, computes its CRC and stores it when asked, and get reads the stored CRC back with
// a status flag. EepromRig supplies a simulated device and records register traffic, from which
// controller_traffic counts reads and writes. Failed and refused calls must give a CRC of zero, so
// only the returned status tells them from a real zero.
TEST(EepromCrc, CheckValues) {
  struct Case {
    std::vector<std::uint32_t> words;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {{0x00000000}, 0x9226F562},
      {{0x12345678}, 0x48E1F84D},
      {{0x00000000, 0x00000000}, 0xEFE4D0AF},
      {{0xFFFFFFFF}, 0x00000000},
      {{0xFFFFFFFF, 0, 0, 0}, 0x00000000},  // zero dwords keep a zero CRC at zero
  };
  for (const Case& c : cases) {
    std::uint32_t crc = CRC_INITIAL;
    for (std::uint32_t w : c.words) crc_add_word(crc, w);
    EXPECT_EQ(crc, c.crc) << c.words.size() << " words starting 0x" << std::hex << c.words[0];
  }
}

// Read commands (code 3 in bits 15:13) the controller received, and the last write command's
// dword index.
struct ControllerTraffic {
  int reads = 0;
  int writes = 0;
  std::uint32_t last_write_index = 0;
};

// Decodes each value written to register 0x260: bits 15:13 are the code and the low 13 bits the
// dword index. A write at byte offset 0x2F90 is index 3044, so its low 16 bits are 0x4BE4. While
// writes is 0, last_write_index means nothing.
ControllerTraffic controller_traffic(const test::RecordingPlatform& recorder) {
  ControllerTraffic t;
  for (std::uint32_t command : test::register_writes(recorder, 0x260)) {
    const std::uint32_t code = (command >> 13) & 7;
    if (code == 3) ++t.reads;
    if (code == 2) {
      ++t.writes;
      t.last_write_index = command & 0x1FFF;
    }
  }
  return t;
}

TEST(EepromCrc, UpdateCoversTheChipsImageAndStoresRightAfterIt) {
  struct Case {
    ChipType chip;
    std::uint8_t revision;
    int dwords;
    std::uint16_t crc_offset;
  };
  // The CRC sits right behind the dwords it covers, so crc_offset is four times dwords: 222 * 4 =
  // 888 = 0x378. The two 0x2353 rows stand on either side of the revision where the image grows.
  const Case cases[] = {
      {0x2353, 0xB9, 222, 0x378},
      {0x2353, 0xBA, 251, 0x3EC},
      {0x2614, 0, 1935, 0x1E3C},
      {0x2620, 0, 3044, 0x2F90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " rev " << int(c.revision));
    const std::vector<std::uint8_t> image = test::patterned_image(16384);
    EepromRig rig(c.chip, test::switch_device(), image, c.revision);

    // The image file holds little-endian dwords in EEPROM address order.
    std::uint32_t expected = CRC_INITIAL;
    for (int i = 0; i < c.dwords; ++i) {
      const std::uint8_t* b = &image[4 * i];
      // b[3] is widened before its shift, because as an int a byte of 0x80 or more shifted by 24
      // would not fit.
      crc_add_word(expected, b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24);
    }

    rig.recorder().clear();
    std::uint32_t crc = 0;
    EXPECT_EQ(eeprom_crc_update_handler(rig.list(), rig.locator(), crc, 0), STATUS_SUCCESS);
    EXPECT_EQ(crc, expected);
    ControllerTraffic t = controller_traffic(rig.recorder());
    EXPECT_EQ(t.reads, c.dwords);
    EXPECT_EQ(t.writes, 0);

    rig.recorder().clear();
    // With 1 as the last argument the CRC is also written. This has to come before the get call,
    // which expects to find it in the EEPROM.
    EXPECT_EQ(eeprom_crc_update_handler(rig.list(), rig.locator(), crc, 1), STATUS_SUCCESS);
    EXPECT_EQ(crc, expected);
    t = controller_traffic(rig.recorder());
    EXPECT_EQ(t.writes, 1);
    EXPECT_EQ(t.last_write_index, c.crc_offset / 4u);

    std::uint32_t stored = 0;
    // Neither 0 nor 1, so the check below fails if the handler leaves it alone.
    std::uint8_t crc_status = 0xEE;
    EXPECT_EQ(eeprom_crc_get_handler(rig.list(), rig.locator(), stored, crc_status),
              STATUS_SUCCESS);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(crc_status, 1);
  }
}

TEST(EepromCrc, ImageOfOnesThenZerosHasCrcZero) {
  std::vector<std::uint8_t> image(16384, 0x00);
  for (int i = 0; i < 4; ++i) image[i] = 0xFF;
  EepromRig rig(0x2353, test::switch_device(), image, 0xB9);
  // Starts non-zero, as an untouched zero would pass for the result.
  std::uint32_t crc = 0xDEADBEEF;
  EXPECT_EQ(eeprom_crc_update_handler(rig.list(), rig.locator(), crc, 1), STATUS_SUCCESS);
  EXPECT_EQ(crc, 0x00000000u);
}

TEST(EepromCrc, FlaggedControllerGivesStatusFlagZero) {
  EepromRig rig(0x2620, test::switch_device("flagged = true"));
  std::uint32_t crc = 0;
  std::uint8_t crc_status = 0xEE;
  EXPECT_EQ(eeprom_crc_get_handler(rig.list(), rig.locator(), crc, crc_status), STATUS_SUCCESS);
  EXPECT_EQ(crc, 0xFFFFFFFFu);  // erased part
  EXPECT_EQ(crc_status, 0);
}

TEST(EepromCrc, ChipsWithoutCrcAreRefusedWithCrcZero) {
  for (ChipType chip : {0x2632u, 0x2646u, 0x2658u, 0x2659u, 0x2350u, 0x4726u, 0x3813u, 0u}) {
    // The entry has just a chip type and no rig behind it, so the refusal has to come from the
    // type alone.
    DeviceList list;
    DeviceEntry* e = list.append_new();
    e->chip_type = chip;
    std::uint32_t crc = 0xDEADBEEF;
    std::uint8_t crc_status = 0xEE;
    EXPECT_EQ(eeprom_crc_get_handler(list, e->locator, crc, crc_status), STATUS_UNSUPPORTED);
    EXPECT_EQ(crc, 0u);
    crc = 0xDEADBEEF;
    EXPECT_EQ(eeprom_crc_update_handler(list, e->locator, crc, 1), STATUS_UNSUPPORTED);
    EXPECT_EQ(crc, 0u);
  }
}

TEST(EepromCrc, FailedReadStoresNothingAndFails) {
  EepromRig rig(0x2353, test::switch_device("stuck_command = true"), std::nullopt, 0xB9);
  std::uint32_t crc = 0xDEADBEEF;
  EXPECT_EQ(eeprom_crc_update_handler(rig.list(), rig.locator(), crc, 1), STATUS_FAILED);
  EXPECT_EQ(crc, 0u);
  // Storing was asked for, but after a failed read the CRC would not describe the image, so no
  // write command may go out.
  EXPECT_EQ(controller_traffic(rig.recorder()).writes, 0);

  std::uint8_t crc_status = 0xEE;
  EXPECT_EQ(eeprom_crc_get_handler(rig.list(), rig.locator(), crc, crc_status), STATUS_FAILED);
  EXPECT_EQ(crc, 0u);
}

}  // namespace
}  // namespace kvo::eeprom
