// SPDX-License-Identifier: MIT
// Routing of the register messages by chip type and access flag.
#include <gtest/gtest.h>

#include <algorithm>

#include "hw_bench.h"
#include "register_access.h"

namespace kvo::hw {
namespace {

using test::HwBench;

// One function whose BAR 0 is at 0xFE000000; the entry's chip type picks the path.
const char* const MACHINE = R"(
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
bars = [ { size = 0x200, address = 0xFE000000 } ]
)";

// What one access does: its status and the access that reaches the register ("" for none).
struct Outcome {
  // One status serves both directions: the read and the write of an offset are expected to succeed
  // or fail alike.
  StatusCode status;
  std::string read_line, write_line;
};

// The written value is fixed at 1 because the routing test writes nothing else.
Outcome memory(const std::string& address) {
  return {STATUS_SUCCESS, "mem R4 " + address, "mem W4 " + address + " <- 0x00000001"};
}
// Expects access through an index and data pair in config space: index 4 goes to 0x84, then the
// data moves through 0x88. A read is recognised by its index write, since that line shows which
// register was selected.
Outcome window_index_4() {
  return {STATUS_SUCCESS, "cfg W 02:00.0 0x084 <- 0x00000004", "cfg W 02:00.0 0x088 <- 0x00000001"};
}
// Empty lines demand that a refused access leaves no trace at all.
Outcome refused(StatusCode status) {
  return {status, "", ""};
}

// Where offsets 0x10 and 0x1004 go, port-relative, and 0x10 absolute.
struct Route {
  std::vector<ChipType> chip_types;
  Outcome relative_10, relative_1004, absolute_10;
};

// An expected line may stand anywhere among the accesses, so config reads made on the way to the
// register do no harm. An empty line is stricter and accepts nothing but an empty trace.
bool reached(const std::vector<std::string>& accesses, const std::string& line) {
  if (line.empty()) return accesses.empty();
  return std::find(accesses.begin(), accesses.end(), line) != accesses.end();
}

TEST(RegisterHandlers, RouteByChipTypeAndFlag) {
  // For a lone endpoint the relative offset is added to BAR 0 and 0x11000: 0xFE000000 + 0x11000 +
  // 0x1004 = 0xFE012004. The local-bus types treat relative 0x10 like absolute 0x10 and refuse
  // relative 0x1004. The first group refuses relative 0x10 and turns 0x1004 into index 4.
  const Route routes[] = {
      {{0x2350, 0x2351}, refused(STATUS_BAD_OFFSET), window_index_4(), refused(STATUS_UNSUPPORTED)},
      {{0x2353, 0x2614, 0x2620, 0x2621, 0x2622, 0x2631, 0x2632, 0x2645, 0x2646, 0x2658, 0x2659},
       memory("0x00000000fe011010"),  // a lone endpoint's window is at 0x11000
       memory("0x00000000fe012004"),
       memory("0x00000000fe000010")},
      {{0x5160, 0x4712, 0x4721, 0x4726, 0x4728, 0x4743, 0x4328},
       memory("0x00000000fe000010"),
       refused(STATUS_BAD_OFFSET),
       memory("0x00000000fe000010")},
      {{0, 0x2600, 0x2630, 0x2354, 0x3813, 0x4700},
       refused(STATUS_UNSUPPORTED),
       refused(STATUS_UNSUPPORTED),
       refused(STATUS_UNSUPPORTED)},
  };
  // One machine serves all routes, because the path depends on the chip type in the list entry.
  // Taking the accesses after each call keeps the traces apart.
  HwBench bench(MACHINE);
  for (const Route& route : routes) {
    for (ChipType type : route.chip_types) {
      const struct {
        std::uint32_t offset;
        bool port_relative;
        const Outcome& expected;
      } accesses[] = {{0x10, true, route.relative_10},
                      {0x1004, true, route.relative_1004},
                      {0x10, false, route.absolute_10}};
      for (const auto& a : accesses) {
        // A new list for each access keeps anything stored in an entry from influencing the next
        // one.
        DeviceList list;
        DeviceEntry& e = *list.append_new();
        e.locator.bus = 2;
        e.chip_type = type;
        // The entry is the head of its own group, as fits a port without siblings.
        e.group_head = &e;
        e.port_role = PORT_ROLE_LONE_ENDPOINT;
        DeviceLocator locator{};
        locator.bus = 2;
        locator.vendor_id = 0x1234;  // only bus, slot and function are compared
        const std::string where =
            (testing::Message() << std::hex << type << " at " << a.offset
                                << (a.port_relative ? " relative" : " absolute"))
                .GetString();
        StatusCode status = 0;
        const std::uint32_t value =
            register_read_handler(list, locator, a.offset, &status, a.port_relative);
        EXPECT_EQ(status, a.expected.status) << where;
        // The all-ones value is checked for unsupported accesses; for a bad offset the status
        // alone is compared.
        if (a.expected.status == STATUS_UNSUPPORTED) {
          EXPECT_EQ(value, 0xFFFFFFFFu) << where;
        }
        EXPECT_TRUE(reached(bench.take_accesses(), a.expected.read_line)) << where;
        EXPECT_EQ(register_write_handler(list, locator, a.offset, 1, a.port_relative),
                  a.expected.status)
            << where;
        EXPECT_TRUE(reached(bench.take_accesses(), a.expected.write_line)) << where;
      }
    }
  }
}

// The entry has a supported chip type and matches in bus and slot, so function 1 against function
// 0 is the one reason for the refusal. Reads and writes, relative and absolute, and an empty list
// all end in the same status without touching the hardware.
TEST(RegisterHandlers, AnswerNoDeviceForAnUnlistedFunction) {
  HwBench bench(MACHINE);
  DeviceList list;
  DeviceEntry& e = *list.append_new();
  e.locator.bus = 2;
  e.chip_type = 0x4726;
  DeviceLocator elsewhere{};
  elsewhere.bus = 2;
  elsewhere.function = 1;
  StatusCode status = 0;
  EXPECT_EQ(register_read_handler(list, elsewhere, 0x10, &status, true), 0xFFFFFFFFu);
  EXPECT_EQ(status, STATUS_NO_DEVICE);
  EXPECT_EQ(register_write_handler(list, elsewhere, 0x10, 1, false), STATUS_NO_DEVICE);
  DeviceList empty;
  EXPECT_EQ(register_write_handler(empty, elsewhere, 0x10, 1, true), STATUS_NO_DEVICE);
  EXPECT_TRUE(bench.take_accesses().empty());
}

}  // namespace
}  // namespace kvo::hw
