// SPDX-License-Identifier: MIT
// The device list and the lookup by bus, slot and function.
#include "device_entry.h"

#include <gtest/gtest.h>

namespace kvo {
namespace {

// Builds small device lists by hand and checks their order, their zero-filled entries and the
// lookup by location. This helper appends an entry and fills in just its location and device id,
// so the other fields show what append_new() left there. The locators passed to the lookup come
// from at(), whose ids stay zero unless a test sets them.
DeviceEntry* add(DeviceList& list, std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                 std::uint16_t device_id) {
  DeviceEntry* e = list.append_new();
  e->locator.bus = bus;
  e->locator.slot = slot;
  e->locator.function = function;
  e->locator.device_id = device_id;
  return e;
}

DeviceLocator at(std::uint8_t bus, std::uint8_t slot, std::uint8_t function) {
  DeviceLocator l{};
  l.bus = bus;
  l.slot = slot;
  l.function = function;
  return l;
}

TEST(DeviceList, NewEntriesAreZeroFilledAndKeptInOrder) {
  DeviceList list;
  EXPECT_TRUE(list.empty());
  DeviceEntry* first = add(list, 0, 1, 0, 0x1111);
  DeviceEntry* second = add(list, 2, 0, 0, 0x2222);
  EXPECT_EQ(list.head(), first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(second->chip_type, 0u);
  EXPECT_EQ(second->group_head, nullptr);
  EXPECT_EQ(second->bars[5].access_base, 0u);
  list.clear();
  EXPECT_TRUE(list.empty());
}

TEST(FindEntry, MatchesByLocationOnly) {
  DeviceList list;
  DeviceEntry* a = add(list, 2, 0, 0, 0x4726);
  DeviceEntry* b = add(list, 2, 0, 1, 0x4726);
  DeviceEntry* twin = add(list, 2, 0, 1, 0x9999);  // cannot come from a scan: earlier one wins

  // These ids differ from those of the entry at 2:0.1, so a lookup that also compared ids would
  // return nullptr here.
  DeviceLocator other_ids = at(2, 0, 1);
  other_ids.vendor_id = 0x1234;
  other_ids.device_id = 0x5678;
  EXPECT_EQ(find_entry(list, at(2, 0, 0)), a);
  EXPECT_EQ(find_entry(list, other_ids), b);
  EXPECT_NE(find_entry(list, at(2, 0, 1)), twin);
  EXPECT_EQ(find_entry(list, at(0xFF, 0xFF, 0xFF)), nullptr);
  // A matching bus and function are not enough when the slot differs.
  EXPECT_EQ(find_entry(list, at(2, 0xFF, 0)), nullptr);
  EXPECT_EQ(find_entry(DeviceList{}, at(2, 0, 0)), nullptr);
}

}  // namespace
}  // namespace kvo
