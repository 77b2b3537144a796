// SPDX-License-Identifier: MIT
// The EEPROM messages' rows: which request fields go in and which come back.
#include <gtest/gtest.h>

#include "dispatcher.h"
#include "service.h"

namespace kvo::service {
namespace {

// Sends EEPROM messages through the dispatcher to a list built by hand and checks which request
// fields are read and written. Bus 3 holds a supported chip, bus 4 a bridge that is refused, and
// other buses are empty, so the bus alone picks the outcome. The service is reset before and after
// each test because its list is shared.
class EepromMessages : public testing::Test {
 protected:
  void SetUp() override {
    reset_service();
    DeviceEntry* e = device_list().append_new();
    e->locator.bus = 3;
    e->chip_type = 0x2350;  // its address width is settled without touching the chip
    e->eeprom_address_width = 2;
    entry_ = e;
    DeviceEntry* other = device_list().append_new();
    other->locator.bus = 4;
    other->chip_type = 0x3802;  // a bridge without EEPROM support
  }
  void TearDown() override { reset_service(); }

  // Fills status, param and value with patterns, so a field the dispatcher leaves alone can be
  // told from one it writes.
  static ServiceRequest request_for(std::uint8_t bus) {
    ServiceRequest r{};
    r.status = 0xDEAD;
    r.locator.bus = bus;
    r.param = 0xAAAAAAAAAAAAAAAAull;
    r.value = 0xBBBBBBBBBBBBBBBBull;
    return r;
  }
  static ServiceRequest sent(std::uint32_t message, ServiceRequest r) {
    EXPECT_EQ(dispatch_request(0, message, &r, REQUEST_SIZE), 1u);
    return r;
  }

  // Points into the service's list, so it must not be used once TearDown has reset the service.
  DeviceEntry* entry_ = nullptr;
};

TEST_F(EepromMessages, ReadsWithoutDeviceGiveAllOnesInTheLowPartOfValue) {
  ServiceRequest r = sent(MSG_EEPROM_READ_32, request_for(9));
  EXPECT_EQ(r.status, STATUS_NO_DEVICE);
  EXPECT_EQ(r.value & 0xFFFFFFFF, 0xFFFFFFFFu);
  r = sent(MSG_EEPROM_READ_16, request_for(9));
  EXPECT_EQ(r.status, STATUS_NO_DEVICE);
  EXPECT_EQ(r.value & 0xFFFF, 0xFFFFu);
  r = sent(MSG_EEPROM_PRESENT, request_for(9));
  EXPECT_EQ(r.status, STATUS_NO_DEVICE);
  EXPECT_EQ(r.param & 0xFFFFFFFF, 0u);
}

TEST_F(EepromMessages, MisalignedReadLeavesValueAsSent) {
  ServiceRequest r = request_for(3);
  r.param = 0xFFFF0002;  // only the low 16 bits are the offset: 2, not a multiple of 4
  r = sent(MSG_EEPROM_READ_32, r);
  EXPECT_EQ(r.status, STATUS_BAD_OFFSET);
  EXPECT_EQ(r.value, 0xBBBBBBBBBBBBBBBBull);
}

TEST_F(EepromMessages, WidthComesFromTheLowByteOfParam) {
  ServiceRequest r = request_for(3);
  // The low byte is 1 and the next byte is 3: a wider read would see 0x301 instead of a width of
  // 1.
  r.param = 0x0301;
  r = sent(MSG_EEPROM_SET_ADDRESS_WIDTH, r);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(entry_->eeprom_address_width, 1);
}

TEST_F(EepromMessages, RefusedMessagesReportZeroResults) {
  for (std::uint32_t message :
       {MSG_EEPROM_PRESENT, MSG_EEPROM_PROBE, MSG_EEPROM_CRC_GET, MSG_EEPROM_CRC_UPDATE,
        MSG_EEPROM_READ_32, MSG_EEPROM_WRITE_32, MSG_EEPROM_READ_16, MSG_EEPROM_WRITE_16}) {
    ServiceRequest r = request_for(4);
    // Offset 0 is aligned, so the refusal comes from the chip type and not from the offset check.
    r.param = 0;
    r = sent(message, r);
    EXPECT_EQ(r.status, STATUS_UNSUPPORTED) << message;
    EXPECT_EQ(r.param & 0xFFFFFFFF, 0u) << message;  // presence, probe flag, CRC: 0
  }
}

// A switch function that belongs to no switch has no register space to reach its EEPROM
// through: every EEPROM message refuses it, whoever sends it.
TEST_F(EepromMessages, SwitchFunctionOfNoGroupIsRefusedByEveryMessage) {
  DeviceEntry* lone = device_list().append_new();
  lone->locator.bus = 5;
  lone->chip_type = 0x2620;
  lone->header_type = 1;
  lone->port_role = PORT_ROLE_BRIDGE;
  lone->group_head = nullptr;
  for (std::uint32_t message : {MSG_EEPROM_PRESENT, MSG_EEPROM_PRESENT_READ_ONLY, MSG_EEPROM_PROBE,
                                MSG_EEPROM_CRC_GET, MSG_EEPROM_CRC_UPDATE, MSG_EEPROM_READ_32,
                                MSG_EEPROM_WRITE_32, MSG_EEPROM_READ_16, MSG_EEPROM_WRITE_16}) {
    ServiceRequest r = request_for(5);
    r.param = 0;
    r = sent(message, r);
    EXPECT_EQ(r.status, STATUS_BAD_VALUE) << message;
  }
}

}  // namespace
}  // namespace kvo::service
