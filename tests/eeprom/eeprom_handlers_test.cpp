// SPDX-License-Identifier: MIT
// The nine EEPROM handlers: arguments, routing, composed widths, probe, presence, address width.
#include "eeprom_handlers.h"

#include <gtest/gtest.h>

#include "eeprom_rig.h"

namespace kvo::eeprom {
namespace {

using test::EepromRig;

// One chip of each protocol, with the machine-file keys of its model.
struct ChipCase {
  const char* name;
  ChipType chip;
  test::SimDevice device;
  // Has to be the offset eeprom_probe_handler uses on this chip, because the probe test compares
  // this dword before and after the probe. A changed probe offset in the handler needs the same
  // change here.
  std::uint16_t probe_offset;
};

// eeprom_keys is spliced in behind the keys already in the machine file's eeprom table, so a
// non-empty value starts with a comma, as in ", write_protect = true". The default leaves a
// normal, writable part.
std::vector<ChipCase> one_chip_per_protocol(const std::string& eeprom_keys = "") {
  return {
      {"microwire", 0x4726, test::local_bus_device(0x6C, 8, eeprom_keys), 0x88},
      {"controller", 0x2620, test::switch_device("", eeprom_keys), 0x2F94},
      {"spi", 0x2350, test::pcie_bridge_device("", eeprom_keys), 0x10},
      {"config", 0x3813, test::p2p_bridge_device(0x54, 0, eeprom_keys), 0x50},
  };
}

// The rig gets no image here, so the part starts erased and a half that was never written reads as
// ones.
TEST(EepromHandlers, ReadsAndWritesRoundTripInBothWidths) {
  for (const ChipCase& c : one_chip_per_protocol()) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device);
    DeviceList& l = rig.list();
    const DeviceLocator& at = rig.locator();

    EXPECT_EQ(eeprom_write_32_handler(l, at, 0x40, 0x12345678), STATUS_SUCCESS);
    std::uint32_t dword = 0;
    EXPECT_EQ(eeprom_read_32_handler(l, at, 0x40, dword), STATUS_SUCCESS);
    EXPECT_EQ(dword, 0x12345678u);

    // The 32-bit value at N is the 16-bit value at N in bits 15:0 and N + 2 in bits 31:16.
    std::uint16_t low = 0, high = 0;
    // With 0x12345678 stored at 0x40, offset 0x40 gives 0x5678 and 0x42 gives 0x1234, whatever
    // order the protocol uses inside the part.
    EXPECT_EQ(eeprom_read_16_handler(l, at, 0x40, low), STATUS_SUCCESS);
    EXPECT_EQ(eeprom_read_16_handler(l, at, 0x42, high), STATUS_SUCCESS);
    EXPECT_EQ(low, 0x5678);
    EXPECT_EQ(high, 0x1234);

    // A 16-bit write changes its own half only.
    EXPECT_EQ(eeprom_write_16_handler(l, at, 0x42, 0xBEEF), STATUS_SUCCESS);
    // The write at 0x42 replaced an upper half; this one replaces a lower half, so the merge is
    // checked on both sides of a dword.
    EXPECT_EQ(eeprom_write_16_handler(l, at, 0x44, 0xCAFE), STATUS_SUCCESS);
    EXPECT_EQ(eeprom_read_32_handler(l, at, 0x40, dword), STATUS_SUCCESS);
    // 0xBEEF took the place of 0x1234 in bits 31:16, and 0x5678 below it survived.
    EXPECT_EQ(dword, 0xBEEF5678u);
    EXPECT_EQ(eeprom_read_32_handler(l, at, 0x44, dword), STATUS_SUCCESS);
    EXPECT_EQ(dword, 0xFFFFCAFEu);  // erased part: the untouched half reads all ones
  }
}

// How each protocol lays the handlers' values out in the EEPROM (the image file).
TEST(EepromHandlers, ValuesSitInTheEepromInEachProtocolsOrder) {
  // Neighbouring bytes of the pattern differ, so swapped bytes or swapped words show up as a
  // different value.
  const std::vector<std::uint8_t> image = test::patterned_image(256);
  struct Case {
    const char* name;
    ChipType chip;
    test::SimDevice device;
    // Worked from the image: bytes 8 and 9 form the word 0x5352, bytes 10 and 11 form 0x5150.
    // Microwire puts the first word on top, giving 0x53525150; the other links put it at the
    // bottom, giving 0x51505352.
    std::uint32_t dword_at_8;  // the 32-bit value the handlers report at offset 8
  };
  // Image bytes at 8..11 are 0x52 0x53 0x50 0x51.
  const Case cases[] = {
      // Microwire: the lower-addressed word (bytes 8, 9, little endian) is bits 31:16.
      {"microwire", 0x4726, test::local_bus_device(0x6C, 8), 0x53525150},
      // Controller: one little-endian dword.
      {"controller", 0x2620, test::switch_device(), 0x51505352},
      // SPI and configuration register: lower byte address is bits 7:0.
      {"spi", 0x2350, test::pcie_bridge_device(), 0x51505352},
      {"config", 0x3813, test::p2p_bridge_device(0x54), 0x51505352},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device, image);
    std::uint32_t dword = 0;
    EXPECT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), 8, dword), STATUS_SUCCESS);
    EXPECT_EQ(dword, c.dword_at_8);
    std::uint16_t word = 0;
    // Offset 10 means bits 31:16 of the dword at 8 on every link. On microwire that is 0x5352,
    // which lies in image bytes 8 and 9, so a handler offset is not a byte position in the image
    // there.
    EXPECT_EQ(eeprom_read_16_handler(rig.list(), rig.locator(), 10, word), STATUS_SUCCESS);
    EXPECT_EQ(word, c.dword_at_8 >> 16);

    // The value written differs by protocol, but the stored bytes do not: microwire writes
    // 0xAC52AE50 and the others 0xAE50AC52, and both end up as 52 AC 50 AE in bytes 8 to 11.
    EXPECT_EQ(eeprom_write_32_handler(rig.list(), rig.locator(), 8, c.dword_at_8 ^ 0xFF00FF00),
              STATUS_SUCCESS);
    // The stored bytes are compared through the image file, so the rig is flushed before the file
    // is read.
    rig.flush();
    std::vector<std::uint8_t> expected = image;
    expected[9] ^= 0xFF;
    expected[11] ^= 0xFF;
    // Flipping bits 31:24 and 15:8 flips bytes 9 and 11 in either word order.
    const std::vector<std::uint8_t> stored = test::read_bytes(rig.image_path());
    // Stops the test before iterators up to begin() + 12 are formed on a file that is too short.
    ASSERT_GE(stored.size(), 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin() + 8, stored.begin() + 12),
              std::vector<std::uint8_t>(expected.begin() + 8, expected.begin() + 12));
  }
}

// The probe has to write to find out whether the part is writable, so the test also checks that
// the old dword is back afterwards.
TEST(EepromHandlers, ProbeFindsWritableEepromAndLeavesItAsItWas) {
  for (const ChipCase& c : one_chip_per_protocol()) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device, test::patterned_image(256));
    std::uint32_t before = 0;
    ASSERT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), c.probe_offset, before),
              STATUS_SUCCESS);
    // Neither 0 nor 1, so a handler that leaves the flag alone fails the check.
    std::uint8_t flag = 0xEE;
    EXPECT_EQ(eeprom_probe_handler(rig.list(), rig.locator(), flag), STATUS_SUCCESS);
    EXPECT_EQ(flag, 1);
    std::uint32_t after = 0;
    EXPECT_EQ(eeprom_read_32_handler(rig.list(), rig.locator(), c.probe_offset, after),
              STATUS_SUCCESS);
    EXPECT_EQ(after, before);
  }
}

// A protected part is an answer, not an error: the status stays STATUS_SUCCESS and only the flag
// says no. A link that never gets ready gives STATUS_FAILED with the same flag.
TEST(EepromHandlers, ProbeOnWriteProtectedEepromGivesFlagZero) {
  for (const ChipCase& c : one_chip_per_protocol(", write_protect = true")) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device, test::patterned_image(256));
    std::uint8_t flag = 0xEE;
    EXPECT_EQ(eeprom_probe_handler(rig.list(), rig.locator(), flag), STATUS_SUCCESS);
    EXPECT_EQ(flag, 0);
  }
}

// The offset is not returned by the handler, so it is taken from the commands recorded at control
// register 0x260.
TEST(EepromHandlers, ProbeOffsetFollowsChipAndRevision) {
  // The probe touches the dword right after the stored CRC: 0x37C below revision 0xBA.
  struct Case {
    std::uint8_t revision;
    // Commands address the part in dwords, hence the division: byte offset 0x37C is index 0xDF and
    // 0x3F0 is index 0xFC.
    std::uint32_t dword_index;
  };
  // 0xB9 and 0xBA are the two sides of the revision boundary, so an off-by-one in the comparison
  // would fail one of them.
  for (const Case c : {Case{0xB9, 0x37C / 4}, Case{0xBA, 0x3F0 / 4}}) {
    EepromRig rig(0x2353, test::switch_device(), std::nullopt, c.revision);
    std::uint8_t flag = 0;
    EXPECT_EQ(eeprom_probe_handler(rig.list(), rig.locator(), flag), STATUS_SUCCESS);
    for (std::uint32_t command : test::register_writes(rig.recorder(), 0x260)) {
      // Bits 15:13 hold the command code and bits 12:0 the dword index. Only codes 2 and 3 are
      // checked for an index; a read-status command, 0xA000, has code 5 and is skipped.
      const std::uint32_t code = (command >> 13) & 7;
      if (code == 2 || code == 3) {
        EXPECT_EQ(command & 0x1FFF, c.dword_index);
      }
    }
  }
}

TEST(EepromHandlers, PresenceGivesEveryValueItsProtocolKnows) {
  struct Case {
    const char* name;
    ChipType chip;
    test::SimDevice device;
    // Absence is reported here and not in the status, which is STATUS_SUCCESS for every row.
    std::uint32_t presence;
  };
  // The config link has no flagged state in this table, and a write-protected part counts as
  // absent there: its presence test depends on changing a word, which protection prevents.
  const Case cases[] = {
      {"microwire present", 0x4726, test::local_bus_device(0x6C, 8), EEPROM_PRESENT},
      {"microwire absent", 0x4726, test::local_bus_device(0x6C, 8, ", present = false"),
       EEPROM_ABSENT},
      {"controller present", 0x2620, test::switch_device(), EEPROM_PRESENT},
      {"controller flagged", 0x2620, test::switch_device("flagged = true"), EEPROM_PRESENT_FLAGGED},
      {"controller absent", 0x2620, test::switch_device("", ", present = false"), EEPROM_ABSENT},
      {"spi present", 0x2351, test::pcie_bridge_device(), EEPROM_PRESENT},
      {"spi flagged", 0x2351, test::pcie_bridge_device("flagged = true"), EEPROM_PRESENT_FLAGGED},
      {"spi absent", 0x2351, test::pcie_bridge_device("", ", present = false"), EEPROM_ABSENT},
      {"config present", 0x3813, test::p2p_bridge_device(0x54), EEPROM_PRESENT},
      {"config absent", 0x3813, test::p2p_bridge_device(0x54, 0, ", present = false"),
       EEPROM_ABSENT},
      {"config write protected", 0x3813, test::p2p_bridge_device(0x54, 0, ", write_protect = true"),
       EEPROM_ABSENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device, test::patterned_image(256));
    std::uint32_t presence = 0xEE;
    EXPECT_EQ(eeprom_present_handler(rig.list(), rig.locator(), presence), STATUS_SUCCESS);
    EXPECT_EQ(presence, c.presence);
  }
}

// The test for runs that only read: where the chip's own test writes (the configuration
// register), it reads the tested word and sends no write command; where that word reads all
// ones (erased or absent, which only a write tells apart) presence is not known. Elsewhere it
// is the chip's own test, which only reads.
TEST(EepromHandlers, ReadOnlyPresenceSendsNoWriteCommand) {
  struct Case {
    const char* name;
    ChipType chip;
    test::SimDevice device;
    std::optional<std::vector<std::uint8_t>> image;
    StatusCode status;
    std::uint32_t presence;
  };
  const Case cases[] = {
      {"config present", 0x3813, test::p2p_bridge_device(0x54), test::patterned_image(256),
       STATUS_SUCCESS, EEPROM_PRESENT},
      {"config gated", 0x3762, test::p2p_bridge_device(0x54, 0xD8), test::patterned_image(256),
       STATUS_SUCCESS, EEPROM_PRESENT},
      {"config erased", 0x3813, test::p2p_bridge_device(0x54), std::nullopt, STATUS_UNSUPPORTED,
       EEPROM_ABSENT},
      {"config absent", 0x3813, test::p2p_bridge_device(0x54, 0, ", present = false"),
       test::patterned_image(256), STATUS_UNSUPPORTED, EEPROM_ABSENT},
      {"microwire absent", 0x4726, test::local_bus_device(0x6C, 8, ", present = false"),
       std::nullopt, STATUS_SUCCESS, EEPROM_ABSENT},
      {"spi flagged", 0x2351, test::pcie_bridge_device("flagged = true"), std::nullopt,
       STATUS_SUCCESS, EEPROM_PRESENT_FLAGGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device, c.image);
    std::uint32_t presence = 0xEE;
    EXPECT_EQ(eeprom_present_read_only_handler(rig.list(), rig.locator(), presence), c.status);
    EXPECT_EQ(presence, c.presence);
    for (const test::Access& a : rig.recorder().accesses()) {
      const bool eeprom_write =
          a.kind == test::Access::config_write && a.address == 0x54 && (a.value & 0x3) == 0x3;
      EXPECT_FALSE(eeprom_write) << std::hex << a.value;
    }
  }
}

// The expected word comes from the image, not from an earlier read through the handler: bytes 0x0A
// and 0x0B at 0x50 make 0x0B0A, low byte first.
TEST(EepromHandlers, ConfigPresenceTestPutsTheTestedWordBack) {
  EepromRig rig(0x3813, test::p2p_bridge_device(0x54), test::patterned_image(256));
  std::uint32_t presence = 0;
  EXPECT_EQ(eeprom_present_handler(rig.list(), rig.locator(), presence), STATUS_SUCCESS);
  std::uint16_t word = 0;
  EXPECT_EQ(eeprom_read_16_handler(rig.list(), rig.locator(), 0x50, word), STATUS_SUCCESS);
  EXPECT_EQ(word, 0x0B0A);  // image bytes 0x50, 0x51
}

TEST(EepromHandlers, MissingDeviceAnswersNoDeviceWithDefinedOutputs) {
  // The list stays empty, so the lookup fails for every handler and no simulated device is needed.
  DeviceList list;
  DeviceLocator nowhere{};
  nowhere.bus = 7;
  // The outputs start with values no handler should leave behind on this path, so each check
  // proves a write. Presence, probe flag and CRC become zero, while failed reads give all ones.
  std::uint32_t u32 = 0x1234;
  std::uint16_t u16 = 0x1234;
  std::uint8_t u8 = 0x12;
  std::uint8_t crc_status = 0x12;
  EXPECT_EQ(eeprom_present_handler(list, nowhere, u32), STATUS_NO_DEVICE);
  EXPECT_EQ(u32, 0u);
  EXPECT_EQ(eeprom_probe_handler(list, nowhere, u8), STATUS_NO_DEVICE);
  EXPECT_EQ(u8, 0);
  EXPECT_EQ(eeprom_set_address_width_handler(list, nowhere, 2), STATUS_NO_DEVICE);
  // Set again because the presence call has already zeroed it; without this the zero expected next
  // would prove nothing.
  u32 = 0x1234;
  EXPECT_EQ(eeprom_crc_get_handler(list, nowhere, u32, crc_status), STATUS_NO_DEVICE);
  EXPECT_EQ(u32, 0u);
  EXPECT_EQ(crc_status, 0x12);  // not written
  u32 = 0x1234;
  EXPECT_EQ(eeprom_crc_update_handler(list, nowhere, u32, 1), STATUS_NO_DEVICE);
  EXPECT_EQ(u32, 0u);
  EXPECT_EQ(eeprom_read_32_handler(list, nowhere, 0, u32), STATUS_NO_DEVICE);
  EXPECT_EQ(u32, 0xFFFFFFFFu);
  EXPECT_EQ(eeprom_read_16_handler(list, nowhere, 0, u16), STATUS_NO_DEVICE);
  EXPECT_EQ(u16, 0xFFFF);
  EXPECT_EQ(eeprom_write_32_handler(list, nowhere, 0, 0), STATUS_NO_DEVICE);
  EXPECT_EQ(eeprom_write_16_handler(list, nowhere, 0, 0), STATUS_NO_DEVICE);
}

// Misaligned offsets, bad widths and chips without EEPROM support are settled before any
// access, so these run on a machine without devices.
TEST(EepromHandlers, ArgumentsAreCheckedBeforeTheChipType) {
  // 0x3802 and 0 have no EEPROM support, yet they must give the argument errors as well.
  // STATUS_UNSUPPORTED here would mean the chip type was looked at first.
  for (ChipType chip : {0x2620u, 0x4726u, 0x2350u, 0x3813u, 0x3802u, 0u}) {
    SCOPED_TRACE(testing::Message() << std::hex << chip);
    DeviceList list;
    DeviceEntry* e = list.append_new();
    e->chip_type = chip;
    e->eeprom_address_width = 2;
    std::uint32_t u32 = 0x1234;
    std::uint16_t u16 = 0x1234;
    // 0x52 is even but not a multiple of 4, so it is refused for 32-bit access only; the 16-bit
    // handlers refuse odd offsets such as 0x51. A bad offset leaves the output as it was, unlike a
    // missing device.
    EXPECT_EQ(eeprom_read_32_handler(list, e->locator, 0x52, u32), STATUS_BAD_OFFSET);
    EXPECT_EQ(u32, 0x1234u);  // not written
    EXPECT_EQ(eeprom_write_32_handler(list, e->locator, 0x41, 0), STATUS_BAD_OFFSET);
    EXPECT_EQ(eeprom_read_16_handler(list, e->locator, 0x51, u16), STATUS_BAD_OFFSET);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(eeprom_write_16_handler(list, e->locator, 0x51, 0), STATUS_BAD_OFFSET);
    // Widths 1 to 3 are valid, so 0 and 4 are the nearest bad values. A refused width must not
    // replace the recorded 2.
    for (std::uint8_t width : {0, 4, 255}) {
      EXPECT_EQ(eeprom_set_address_width_handler(list, e->locator, width), STATUS_BAD_VALUE);
      EXPECT_EQ(e->eeprom_address_width, 2);
    }
  }
}

// Offsets are aligned and the width is valid, so the calls pass the argument checks and it is the
// chip type that refuses them.
TEST(EepromHandlers, ChipsWithoutEepromSupportAreRefused) {
  for (ChipType chip : {0x3802u, 0x2700u, 0u}) {
    DeviceList list;
    DeviceEntry* e = list.append_new();
    e->chip_type = chip;
    std::uint32_t u32 = 0;
    std::uint16_t u16 = 0;
    std::uint8_t u8 = 0xEE;
    EXPECT_EQ(eeprom_present_handler(list, e->locator, u32), STATUS_UNSUPPORTED);
    EXPECT_EQ(eeprom_probe_handler(list, e->locator, u8), STATUS_UNSUPPORTED);
    EXPECT_EQ(u8, 0);
    EXPECT_EQ(eeprom_set_address_width_handler(list, e->locator, 1), STATUS_UNSUPPORTED);
    EXPECT_EQ(eeprom_read_32_handler(list, e->locator, 0, u32), STATUS_UNSUPPORTED);
    EXPECT_EQ(eeprom_write_32_handler(list, e->locator, 0, 0), STATUS_UNSUPPORTED);
    EXPECT_EQ(eeprom_read_16_handler(list, e->locator, 0, u16), STATUS_UNSUPPORTED);
    EXPECT_EQ(eeprom_write_16_handler(list, e->locator, 0, 0), STATUS_UNSUPPORTED);
  }
}

TEST(EepromHandlers, AddressWidthIsRecordedWhateverTheChipAnswers) {
  struct Case {
    ChipType chip;
    StatusCode status;
  };
  // 0x2350 settles it without touching the chip; 0x2353 has no width override.
  for (const Case c : {Case{0x2350, STATUS_SUCCESS}, Case{0x2353, STATUS_UNSUPPORTED},
                       Case{0x4726, STATUS_UNSUPPORTED}, Case{0x3813, STATUS_UNSUPPORTED}}) {
    DeviceList list;
    DeviceEntry* e = list.append_new();
    e->chip_type = c.chip;
    e->eeprom_address_width = 2;
    // The recorded width goes from 2 to 3 even where the status is STATUS_UNSUPPORTED. Only an
    // invalid width leaves the entry unchanged.
    EXPECT_EQ(eeprom_set_address_width_handler(list, e->locator, 3), c.status) << c.chip;
    EXPECT_EQ(e->eeprom_address_width, 3) << c.chip;
  }
}

TEST(EepromHandlers, AddressWidthReachesTheController) {
  // Override on and width 2 before; the new width replaces bits 23:22 instead of adding to them.
  // Every switch-family type and every 0x29xx type goes to the controller.
  for (ChipType chip : {0x2620u, 0x2658u, 0x2900u}) {
    SCOPED_TRACE(testing::Message() << std::hex << chip);
    // 0x00A00000 sets bit 21, the override, and puts binary 10 in bits 23:22, which is width 2.
    EepromRig rig(chip, test::switch_device("registers = { \"0x260\" = 0x00A00000 }"));
    rig.entry().group_head = &rig.entry();
    EXPECT_EQ(eeprom_set_address_width_handler(rig.list(), rig.locator(), 1), STATUS_SUCCESS);
    const std::vector<std::uint32_t> writes = test::register_writes(rig.recorder(), 0x260);
    // Both elements are indexed below, so a different count has to end the test here.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0] & 0x0020E000u, 0x00200000u);  // override enabled, no command
    // Width 1 is bit 22, and with the override in bit 21 that makes 0x00600000. Merely OR-ing it
    // onto the old width 2 would leave 0x00E00000, which is width 3.
    EXPECT_EQ(writes[1] & 0x00E0E000u, 0x00600000u);  // width 1, override still enabled
    EXPECT_EQ(rig.entry().eeprom_address_width, 1);
  }
}

TEST(EepromHandlers, ControllerWithoutWidthOverrideRefusesButKeepsTheWidth) {
  EepromRig rig(0x2620, test::switch_device("width_override = false"));
  EXPECT_EQ(eeprom_set_address_width_handler(rig.list(), rig.locator(), 3), STATUS_UNSUPPORTED);
  // Compared with the two writes of a successful change, the sequence stops after the first one,
  // the attempt to enable the override.
  EXPECT_EQ(test::register_writes(rig.recorder(), 0x260).size(), 1u);  // no width written
  EXPECT_EQ(rig.entry().eeprom_address_width, 3);
}

// A page write takes the bytes up to the end of its page, in one command; the page is the
// caller's or, with 0, the part's own (16 bytes with two address bytes, 8 with one).
TEST(EepromHandlers, PageWritesStopAtTheEndOfThePage) {
  struct Case {
    std::uint8_t width;
    std::uint16_t offset;
    std::uint16_t page_size;
    // The distance from offset to the end of its page: offset 0x28 in a 16-byte page leaves 8
    // bytes, 0x24 in an 8-byte page leaves 4, and 0x21 in a 2-byte page leaves 1.
    std::uint32_t written;
  } cases[] = {
      {2, 0x20, 0, 16}, {2, 0x28, 0, 8}, {1, 0x20, 0, 8},  {1, 0x24, 0, 4},
      {2, 0x20, 2, 2},  {2, 0x21, 2, 1}, {2, 0x3C, 16, 4},
  };
  // Longer than any page in the table, so it is always the page end and not the data that limits
  // the write.
  const std::vector<std::uint8_t> bytes = test::patterned_image(40);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.width} << " " << c.offset << " " << c.page_size);
    EepromRig rig(
        0x2350, test::pcie_bridge_device("", ", address_bytes = " + std::to_string(c.width), 256));
    // Must come first and match the part's address_bytes: the default page size follows from the
    // recorded width.
    ASSERT_EQ(eeprom_set_address_width_handler(rig.list(), rig.locator(), c.width), STATUS_SUCCESS);
    std::uint16_t page = 0;
    EXPECT_EQ(eeprom_page_size_handler(rig.list(), rig.locator(), c.page_size, page),
              STATUS_SUCCESS);
    EXPECT_EQ(page, c.page_size != 0 ? c.page_size : (c.width == 1 ? 8 : 16));
    std::uint32_t written = 0;
    EXPECT_EQ(
        eeprom_write_page_handler(rig.list(), rig.locator(), c.offset, bytes, c.page_size, written),
        STATUS_SUCCESS);
    EXPECT_EQ(written, c.written);
    std::vector<std::uint8_t> read(40, 0);  // one read command reads on across the pages
    EXPECT_EQ(eeprom_read_page_handler(rig.list(), rig.locator(), c.offset, read), STATUS_SUCCESS);
    rig.flush();
    const std::vector<std::uint8_t> image = test::read_bytes(rig.image_path());
    for (std::uint32_t i = 0; i < 40; ++i) {
      // Bytes past the page end must still be erased. Had the write wrapped round inside the page,
      // the start of the page would hold later data instead.
      EXPECT_EQ(image.at(c.offset + i), i < c.written ? bytes[i] : 0xFF) << i;
      EXPECT_EQ(read[i], image.at(c.offset + i)) << i;
    }
  }
}

TEST(EepromHandlers, PageWritesRefuseBadSizesAndOtherLinks) {
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  // Starts non-zero, as page does, so the zeros checked at the end of the loop come from the
  // handlers.
  std::uint32_t written = 7;
  std::uint16_t page = 7;
  for (const ChipCase& c : one_chip_per_protocol()) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device);
    // 3 and 24 are not powers of two, 1 is below the smallest size used and 512 is too large. Zero
    // is not among them, since it asks for the part's own page size.
    for (std::uint16_t bad : {1, 3, 24, 512}) {
      // Expected on every link, including those without page access, so the size is checked before
      // the protocol.
      EXPECT_EQ(eeprom_write_page_handler(rig.list(), rig.locator(), 0, bytes, bad, written),
                STATUS_BAD_VALUE);
      EXPECT_EQ(eeprom_page_size_handler(rig.list(), rig.locator(), bad, page), STATUS_BAD_VALUE);
    }
    EXPECT_EQ(eeprom_write_page_handler(rig.list(), rig.locator(), 0, {}, 0, written),
              STATUS_BAD_VALUE);
    // One read may be neither empty nor 257 bytes long; both are refused on every link.
    std::vector<std::uint8_t> read(257, 0);
    EXPECT_EQ(eeprom_read_page_handler(rig.list(), rig.locator(), 0, read), STATUS_BAD_VALUE);
    EXPECT_EQ(eeprom_read_page_handler(rig.list(), rig.locator(), 0, {}), STATUS_BAD_VALUE);
    // The vector still holds zeros from its construction, so the 0xFF bytes expected on
    // unsupported links must have been filled in by the handler.
    read.resize(4);
    EXPECT_EQ(eeprom_read_page_handler(rig.list(), rig.locator(), 0, read),
              c.chip == 0x2350 ? STATUS_SUCCESS : STATUS_UNSUPPORTED);
    if (c.chip != 0x2350) {
      EXPECT_EQ(read, std::vector<std::uint8_t>(4, 0xFF));
    }
    if (c.chip != 0x2350) {
      EXPECT_EQ(eeprom_write_page_handler(rig.list(), rig.locator(), 0, bytes, 0, written),
                STATUS_UNSUPPORTED);
      EXPECT_EQ(eeprom_page_size_handler(rig.list(), rig.locator(), 0, page), STATUS_UNSUPPORTED);
      // The rig is new for each chip, so this covers all the calls above: none of the refusals
      // sent a write over the link.
      EXPECT_EQ(test::link_write_count(rig.recorder()), 0u);
    }
    // Holds for SPI too, where the last page write was the refused empty one: a refusal reports
    // zero bytes written and page size 0.
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(page, 0);
  }
}

}  // namespace
}  // namespace kvo::eeprom
