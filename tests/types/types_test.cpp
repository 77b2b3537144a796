// SPDX-License-Identifier: MIT
// Status code names and the wildcard locator.
#include <gtest/gtest.h>

#include <cstring>

#include "device_locator.h"
#include "status_code.h"

namespace kvo {
namespace {

// Both directions are checked: a listed code must give its own name, and a code outside the table
// must give the empty string.
TEST(StatusCode, EveryAssignedCodeHasItsName) {
  const std::pair<StatusCode, const char*> table[] = {
      {0x200, "STATUS_SUCCESS"},         {0x201, "STATUS_FAILED"},
      {0x202, "STATUS_NULL_ARGUMENT"},   {0x203, "STATUS_UNSUPPORTED"},
      {0x204, "STATUS_NO_SERVICE"},      {0x205, "STATUS_CONFIG_FAILED"},
      {0x206, "STATUS_NO_DEVICE"},       {0x207, "STATUS_VERSION_MISMATCH"},
      {0x208, "STATUS_BAD_OFFSET"},      {0x209, "STATUS_BAD_VALUE"},
      {0x20A, "STATUS_BAD_SIZE"},        {0x20B, "STATUS_BAD_ADDRESS"},
      {0x20C, "STATUS_BAD_ACCESS_TYPE"}, {0x20D, "STATUS_BAD_INDEX"},
      {0x213, "STATUS_MAP_FAILED"},
  };
  for (const auto& [code, name] : table) EXPECT_EQ(status_name(code), name) << std::hex << code;
  // These probes sit at the edges of the assigned ranges: 0x1FF is just below the first code,
  // 0x20E and 0x212 are the two ends of the gap between 0x20D and 0x213, and 0x214 is just past
  // the last.
  for (StatusCode unassigned : {0x0u, 0x1FFu, 0x20Eu, 0x212u, 0x214u}) {
    EXPECT_EQ(status_name(unassigned), "") << std::hex << unassigned;
  }
}

TEST(DeviceLocator, TagsSpellTheirNames) {
  // Most significant byte first, TAG_VOID spells VOID.
  EXPECT_EQ(TAG_VOID, static_cast<std::uint32_t>('V' << 24 | 'O' << 16 | 'I' << 8 | 'D'));
  EXPECT_EQ(TAG_VALID, 0x5F4B564Fu);
}

TEST(DeviceLocator, WildcardKeyHasEverySearchFieldWild) {
  const DeviceLocator key = wildcard_locator();
  std::uint8_t bytes[sizeof key];
  // Checking raw bytes instead of named fields ties the test to the layout, so a field that moves
  // or changes width shows up here.
  std::memcpy(bytes, &key, sizeof key);
  for (int i = 4; i <= 16; ++i) {
    if (i == 7) continue;  // reserved byte
    EXPECT_EQ(bytes[i], 0xFF) << "byte " << i;
  }
  // The wildcard leaves everything outside the search bytes at zero.
  EXPECT_EQ(key.tag, 0u);
  EXPECT_EQ(bytes[7], 0);
  EXPECT_EQ(key.driver_index, 0);
  EXPECT_EQ(key.driver_instance, 0);
}

}  // namespace
}  // namespace kvo
