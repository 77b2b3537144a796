// SPDX-License-Identifier: MIT
// The dispatcher's configuration, register and reset rows: which request fields travel.
#include <gtest/gtest.h>

#include "dispatcher.h"
#include "service.h"
#include "sim_bench.h"

namespace kvo::service {
namespace {

// 02:03.1 a local-bus chip with its register file at 0xFE000000; 05:00.0 fails BIOS calls.
const char* const MACHINE = R"(
[machine]
bios_fail = ["05:00.0"]
[acpi]
mcfg_base = 0xE0000000
[[device]]
location = "02:03.0"
vendor = 0x2C6F
device = 0x2620
[[device]]
location = "02:03.1"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
bars = [ { size = 0x200, address = 0xFE000000 } ]
registers = { "0x10" = 0x11110000 }
config = { "0x40" = 0x11223344, "0x100" = 0xA5A5A5A5 }
[[device]]
location = "05:00.0"
vendor = 0x2C6F
device = 0x2350
)";

// Sends requests to a simulated machine that is built anew for each test. Configuration messages
// work from the location alone, while register and reset messages need the function in the
// service's list, which a test fills through list_functions. TearDown resets that shared list
// while the bench still exists.
class HardwareMessages : public testing::Test {
 protected:
  void TearDown() override { reset_service(); }

  // The status starts as a pattern, so a message that fails to write it cannot pass for success.
  static ServiceRequest request_for(std::uint8_t bus, std::uint8_t slot, std::uint8_t function) {
    ServiceRequest r{};
    r.status = 0x5A5A5A5A;
    r.locator.bus = bus;
    r.locator.slot = slot;
    r.locator.function = function;
    return r;
  }
  static ServiceRequest send(std::uint32_t message, ServiceRequest r) {
    EXPECT_EQ(dispatch_request(0, message, &r, REQUEST_SIZE), 1u);
    return r;
  }
  // Lists 02:03.1 as a local-bus chip and 02:03.0 as a switch port, as the scan would.
  static void list_functions() {
    DeviceEntry& port = *device_list().append_new();
    port.locator.bus = 2;
    port.locator.slot = 3;
    port.chip_type = 0x2620;
    DeviceEntry& chip = *device_list().append_new();
    // The first entry is read after the second was appended, which relies on entries staying in
    // place as the list grows. The copy brings over bus 2 and slot 3, and just the function number
    // is changed.
    chip.locator = port.locator;
    chip.locator.function = 1;
    chip.chip_type = 0x4726;
  }

  test::SimBench bench{MACHINE};
};

TEST_F(HardwareMessages, ConfigReadsFillTheLowHalfOfValueForAnyFunction) {
  ASSERT_FALSE(service_started());  // configuration messages do not need the list
  for (std::uint32_t message : {MSG_CONFIG_READ, MSG_CONFIG_READ_DIRECT}) {
    ServiceRequest r = request_for(2, 3, 1);
    r.param = 0xFFFFFFFFFFFF0040;  // only the low 16 bits are the offset
    // The high half is a marker that must survive: a read replaces the low 32 bits only.
    r.value = 0xDDDDDDDD00000000;
    r = send(message, r);
    EXPECT_EQ(r.status, STATUS_SUCCESS) << message;
    EXPECT_EQ(r.value, 0xDDDDDDDD11223344) << message;
    // Beyond the first 256 bytes, in the extended configuration space. Both messages must reach
    // it.
    r.param = 0x100;
    r = send(message, r);
    EXPECT_EQ(r.value, 0xDDDDDDDDA5A5A5A5) << message;
  }
  // The machine makes BIOS calls for this function fail. Such a read still writes its low half, as
  // all ones.
  ServiceRequest failing = request_for(5, 0, 0);
  failing.value = 0;
  failing = send(MSG_CONFIG_READ, failing);
  EXPECT_EQ(failing.status, STATUS_CONFIG_FAILED);
  EXPECT_EQ(failing.value, 0xFFFFFFFFu);
}

TEST_F(HardwareMessages, RefusedReadsLeaveValueAsItWas) {
  // 0x102 is not a multiple of 4. 0x1000 and 0xFFFC are aligned but lie past the 4096 bytes of
  // configuration space. These refusals leave the value alone, unlike a read that fails in the
  // hardware.
  for (std::uint64_t param : {0x102u, 0x1000u, 0xFFFCu}) {
    ServiceRequest r = request_for(2, 3, 1);
    r.param = param;
    r.value = 0x0123456789ABCDEF;
    r = send(MSG_CONFIG_READ, r);
    EXPECT_EQ(r.status, STATUS_BAD_OFFSET) << param;
    EXPECT_EQ(r.value, 0x0123456789ABCDEFu) << param;
  }
  // Slot numbers have five bits, so 31 is the highest and 32 is refused as a bad value.
  ServiceRequest r = request_for(2, 32, 0);
  r = send(MSG_CONFIG_READ_DIRECT, r);
  EXPECT_EQ(r.status, STATUS_BAD_VALUE);
}

TEST_F(HardwareMessages, ConfigWritesTakeTheLowHalfOfValue) {
  ServiceRequest w = request_for(2, 3, 1);
  // The offset is the low 16 bits, 0xF0. The set bits at the top must be ignored, as must the high
  // half of the value.
  w.param = 0x70000000000000F0;
  w.value = 0xEEEEEEEE000000A1;
  EXPECT_EQ(send(MSG_CONFIG_WRITE, w).status, STATUS_SUCCESS);
  w.param = 0xF4;
  w.value = 0xA2;
  EXPECT_EQ(send(MSG_CONFIG_WRITE_DIRECT, w).status, STATUS_SUCCESS);
  w.param = 0x104;
  w.value = 0xA3;
  EXPECT_EQ(send(MSG_CONFIG_WRITE_DIRECT, w).status, STATUS_SUCCESS);
  // Each dword is read back through the same message, whichever of the two write messages stored
  // it.
  for (auto [offset, expected] : {std::pair{0xF0u, 0xA1u}, {0xF4u, 0xA2u}, {0x104u, 0xA3u}}) {
    ServiceRequest r = request_for(2, 3, 1);
    r.param = offset;
    EXPECT_EQ(send(MSG_CONFIG_READ, r).value, expected) << offset;
  }
  ServiceRequest failing = request_for(5, 0, 0);
  EXPECT_EQ(send(MSG_CONFIG_WRITE, failing).status, STATUS_CONFIG_FAILED);
}

TEST_F(HardwareMessages, RegisterMessagesReachTheListedChip) {
  list_functions();
  ServiceRequest r = request_for(2, 3, 1);
  r.param = 0xABCD000000000010;  // the offset is the low 32 bits
  // All ones, so the zero high half in the answers must have been written. Configuration reads
  // keep that half instead.
  r.value = 0xFFFFFFFFFFFFFFFF;
  for (std::uint32_t message : {MSG_REGISTER_READ, MSG_MAPPED_REGISTER_READ}) {
    const ServiceRequest answer = send(message, r);
    EXPECT_EQ(answer.status, STATUS_SUCCESS) << message;
    EXPECT_EQ(answer.value, 0x11110000u) << message;  // high half 0
  }
  // Writes through one message and reads through the other, then the reverse, to show that both
  // pairs reach the same register.
  r.value = 0x99999999000000B1;
  EXPECT_EQ(send(MSG_REGISTER_WRITE, r).status, STATUS_SUCCESS);
  EXPECT_EQ(send(MSG_MAPPED_REGISTER_READ, r).value, 0xB1u);
  r.value = 0xB2;
  EXPECT_EQ(send(MSG_MAPPED_REGISTER_WRITE, r).status, STATUS_SUCCESS);
  EXPECT_EQ(send(MSG_REGISTER_READ, r).value, 0xB2u);
  // The register file is 0x200 bytes long, so this is the first offset past its end.
  r.param = 0x200;
  EXPECT_EQ(send(MSG_REGISTER_WRITE, r).status, STATUS_BAD_OFFSET);
  EXPECT_EQ(send(MSG_REGISTER_READ, r).status, STATUS_BAD_OFFSET);
}

TEST_F(HardwareMessages, RegisterReadOfAnUnlistedFunctionAnswersNoDevice) {
  list_functions();
  // Function 2 shares the bus and slot of the listed entries, so the lookup has to compare the
  // function number too.
  ServiceRequest r = request_for(2, 3, 2);
  r.value = 0x1234567812345678;
  r = send(MSG_REGISTER_READ, r);
  EXPECT_EQ(r.status, STATUS_NO_DEVICE);
  EXPECT_EQ(r.value, 0x00000000FFFFFFFFu);
  EXPECT_EQ(send(MSG_MAPPED_REGISTER_WRITE, r).status, STATUS_NO_DEVICE);
}

// The three outcomes are a listed chip that can be reset, a listed switch port that cannot, and a
// slot without an entry.
TEST_F(HardwareMessages, ResetMessageRunsTheResetHandler) {
  list_functions();
  EXPECT_EQ(send(MSG_DEVICE_RESET, request_for(2, 3, 1)).status, STATUS_SUCCESS);
  EXPECT_EQ(send(MSG_DEVICE_RESET, request_for(2, 3, 0)).status, STATUS_UNSUPPORTED);
  EXPECT_EQ(send(MSG_DEVICE_RESET, request_for(2, 4, 0)).status, STATUS_NO_DEVICE);
}

}  // namespace
}  // namespace kvo::service
