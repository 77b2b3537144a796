// SPDX-License-Identifier: MIT
// The 25xx address width: the chip's report, else a read-only probe that tells one, two and
// three address bytes apart, else the default; and the diagnosis of a part that gave up.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "eeprom_handlers.h"
#include "eeprom_rig.h"
#include "platform.h"

namespace kvo::eeprom {
namespace {

using test::EepromRig;

// The link's commands that are not reads or status reads: a probe sends none.
std::size_t non_read_commands(const test::RecordingPlatform& recorder) {
  std::size_t count = 0;
  std::istringstream link(test::spi_link(recorder));
  bool first_after_end = true;
  for (std::string token; link >> token;) {
    if (first_after_end && token != "E" && token != "R" && token != "?" && token != "03" &&
        token != "05") {
      ++count;
    }
    first_after_end = token == "E";
  }
  return count;
}

TEST(SpiWidthProbe, SettlesTheWidthBeforeTheFirstAccess) {
  struct Case {
    unsigned part_bytes;  // address bytes the part takes
    unsigned reported;    // the chip's report (0: none)
    bool erased;
    std::uint8_t width;  // what the accesses use
    EepromWidthSource source;
    StatusCode wrote;  // the write's answer: where a fresh probe tells it landed amiss, it says so
  } cases[] = {
      {1, 0, false, 1, WIDTH_PROBED, STATUS_SUCCESS},
      {2, 0, false, 2, WIDTH_PROBED, STATUS_SUCCESS},
      {3, 0, false, 3, WIDTH_PROBED, STATUS_SUCCESS},
      {1, 1, false, 1, WIDTH_UNSETTLED, STATUS_SUCCESS},
      {3, 3, true, 3, WIDTH_UNSETTLED, STATUS_SUCCESS},
      {1, 0, true, 2, WIDTH_DEFAULT, STATUS_BAD_OFFSET},
      {3, 0, true, 2, WIDTH_DEFAULT, STATUS_SUCCESS},  // it landed far off: the part's start tells
                                                       // nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.part_bytes << " address bytes, reported " << c.reported
                                    << (c.erased ? ", erased" : ""));
    const std::size_t size = c.part_bytes == 1 ? 256 : 8192;
    std::optional<std::vector<std::uint8_t>> image;
    if (!c.erased) image = test::patterned_image(size);
    EepromRig rig(
        0x2350,
        test::pcie_bridge_device("reported_width = " + std::to_string(c.reported),
                                 ", address_bytes = " + std::to_string(c.part_bytes), size),
        image);
    std::uint16_t value = 0;
    ASSERT_EQ(eeprom_read_16_handler(rig.list(), rig.locator(), 0x10, value), STATUS_SUCCESS);
    EXPECT_EQ(non_read_commands(rig.recorder()), 0u);
    if (!c.erased) {
      EXPECT_EQ(value, image->at(0x10) | image->at(0x11) << 8);
    }
    EepromDiagnosis diagnosis{};
    ASSERT_EQ(eeprom_diagnose_handler(rig.list(), rig.locator(), false, diagnosis), STATUS_SUCCESS);
    EXPECT_EQ(diagnosis.width, c.width);
    EXPECT_EQ(diagnosis.width_source, c.source);
    // The width in use reaches the part: a value written lands where it was meant to.
    EXPECT_EQ(eeprom_write_16_handler(rig.list(), rig.locator(), 0x22, 0xA55A), c.wrote);
    rig.flush();
    const std::vector<std::uint8_t> after = test::read_bytes(rig.image_path());
    if (c.width == c.part_bytes) {
      EXPECT_EQ(after.at(0x22), 0x5A);
      EXPECT_EQ(after.at(0x23), 0xA5);
    } else {
      EXPECT_NE(after.at(0x22) | after.at(0x23) << 8, 0xA55A);  // only the read-back tells
    }
  }
}

// On an erased part with no reported width the width is only assumed, and a read-back with it
// sends the addresses the write sent: zeros written with two address bytes into a part that
// takes one land at its start, and every read at that width agrees with them. The write is
// checked by a fresh probe of what it left instead; where the assumed width is right, it lands
// and the width is settled.
TEST(SpiWidthProbe, AWriteAtAnAssumedWidthIsCheckedByAFreshProbe) {
  struct Case {
    unsigned part_bytes;
    StatusCode wrote;
    bool lands;
  } cases[] = {{1, STATUS_BAD_OFFSET, false}, {2, STATUS_SUCCESS, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.part_bytes << " address bytes");
    const std::size_t size = c.part_bytes == 1 ? 256 : 8192;
    EepromRig rig(0x2350, test::pcie_bridge_device(
                              "reported_width = 0",
                              ", address_bytes = " + std::to_string(c.part_bytes), size));
    const std::uint8_t zeros[] = {0x00, 0x00};
    std::uint32_t written = 0;
    EXPECT_EQ(eeprom_write_page_handler(rig.list(), rig.locator(), 0x08, zeros, 2, written),
              c.wrote);
    EXPECT_EQ(non_read_commands(rig.recorder()), 2u);  // write enable and the write: probes read
    // A probe that confirms the assumed width settles it, so later writes go unprobed.
    EepromDiagnosis diagnosis{};
    ASSERT_EQ(eeprom_diagnose_handler(rig.list(), rig.locator(), false, diagnosis), STATUS_SUCCESS);
    EXPECT_EQ(diagnosis.width, 2);
    EXPECT_EQ(diagnosis.width_source, c.lands ? WIDTH_PROBED : WIDTH_DEFAULT);
    rig.flush();
    const std::vector<std::uint8_t> after = test::read_bytes(rig.image_path());
    EXPECT_EQ(after.at(0x08) == 0x00 && after.at(0x09) == 0x00, c.lands);
  }
}

// The width message wins over the probe; a fresh probe reports without changing the width.
TEST(SpiWidthProbe, TheWidthMessageWinsAndAFreshProbeOnlyReports) {
  EepromRig rig(0x2350, test::pcie_bridge_device("", ", address_bytes = 1", 256),
                test::patterned_image(256));
  ASSERT_EQ(eeprom_set_address_width_handler(rig.list(), rig.locator(), 2), STATUS_SUCCESS);
  EepromDiagnosis diagnosis{};
  ASSERT_EQ(eeprom_diagnose_handler(rig.list(), rig.locator(), true, diagnosis), STATUS_SUCCESS);
  EXPECT_EQ(diagnosis.width, 2);
  EXPECT_EQ(diagnosis.width_source, WIDTH_SET);
  EXPECT_EQ(diagnosis.probed_width, 1);
  EXPECT_EQ(rig.entry().eeprom_address_width, 2);
  EXPECT_EQ(non_read_commands(rig.recorder()), 0u);
}

// Why an access gave up, and the 25xx status register beside it.
TEST(SpiWidthProbe, DiagnosisNamesWhyTheLastAccessGaveUp) {
  struct Case {
    const char* name;
    test::SimDevice device;
    EepromFault fault;
    bool status_known;
  } cases[] = {
      {"answers", test::pcie_bridge_device(), FAULT_NONE, true},
      {"never ready", test::pcie_bridge_device("", ", stuck_busy = true"), FAULT_BUSY, true},
      {"stuck link", test::pcie_bridge_device("stuck_transfer = true"), FAULT_NO_COMPLETION, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EepromRig rig(0x2350, c.device, test::patterned_image(256));
    const StatusCode wrote = eeprom_write_16_handler(rig.list(), rig.locator(), 0x10, 0x1234);
    EXPECT_EQ(wrote, c.fault == FAULT_NONE ? STATUS_SUCCESS : STATUS_FAILED);
    EepromDiagnosis diagnosis{};
    ASSERT_EQ(eeprom_diagnose_handler(rig.list(), rig.locator(), false, diagnosis), STATUS_SUCCESS);
    EXPECT_EQ(diagnosis.fault, c.fault);
    EXPECT_EQ(diagnosis.status_known, c.status_known ? 1 : 0);
    if (c.fault == FAULT_BUSY) {
      EXPECT_EQ(diagnosis.status_byte & 0x01, 0x01);  // write in progress
    }
  }
}

// A part whose write cycle outlasts the ready wait makes the next access give up; once the
// cycle is over, an access works again and the diagnosis names no fault of the earlier one.
TEST(SpiWidthProbe, AnAccessStartsWithoutTheFaultOfAnEarlierOne) {
  struct Case {
    const char* name;
    ChipType chip;
    test::SimDevice device;
    bool wide;
  } cases[] = {
      {"spi", 0x2350, test::pcie_bridge_device("", ", write_cycle_us = 100000"), false},
      {"controller", 0x2620, test::switch_device("", ", write_cycle_us = 100000"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EepromRig rig(c.chip, c.device, test::patterned_image(256));
    const auto read_0x20 = [&rig, &c] {
      std::uint32_t dword = 0;
      std::uint16_t word = 0;
      return c.wide ? eeprom_read_32_handler(rig.list(), rig.locator(), 0x20, dword)
                    : eeprom_read_16_handler(rig.list(), rig.locator(), 0x20, word);
    };
    ASSERT_EQ(eeprom_write_16_handler(rig.list(), rig.locator(), 0x10, 0x1234), STATUS_SUCCESS);
    ASSERT_EQ(read_0x20(), STATUS_FAILED);  // still programming
    EepromDiagnosis diagnosis{};
    ASSERT_EQ(eeprom_diagnose_handler(rig.list(), rig.locator(), false, diagnosis), STATUS_SUCCESS);
    EXPECT_EQ(diagnosis.fault, FAULT_BUSY);
    platform::current_platform().delay_us(200000);  // the write cycle ends
    EXPECT_EQ(read_0x20(), STATUS_SUCCESS);
    ASSERT_EQ(eeprom_diagnose_handler(rig.list(), rig.locator(), false, diagnosis), STATUS_SUCCESS);
    EXPECT_EQ(diagnosis.fault, FAULT_NONE);
  }
}

}  // namespace
}  // namespace kvo::eeprom
