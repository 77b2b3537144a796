// SPDX-License-Identifier: MIT
// Registers of chips 0x2350/0x2351 through the index/data window in configuration space.
#include "entry_access.h"
#include "register_access.h"

namespace kvo::hw {
namespace {

inline constexpr std::uint16_t WINDOW_INDEX = 0x84;       // index register: offset - 0x1000
inline constexpr std::uint16_t WINDOW_DATA = 0x88;        // data register of that index
inline constexpr std::uint32_t WINDOW_FIRST = 0x1000;     // first register behind the window
inline constexpr std::uint32_t WINDOW_LAST_INDEX = 0x64;  // last index, register 0x1064

[[nodiscard]] bool in_window(std::uint32_t offset) {
  return offset - WINDOW_FIRST <= WINDOW_LAST_INDEX;  // unsigned: below 0x1000 wraps
}

}  // namespace

std::uint32_t window_register_read(DeviceEntry& entry, std::uint32_t offset, StatusCode* status) {
  if (!in_window(offset)) {
    store_status(status, STATUS_BAD_OFFSET);
    return 0;
  }
  const std::uint32_t saved_index = entry_cfg_read(entry, WINDOW_INDEX);
  entry_cfg_write(entry, WINDOW_INDEX, offset - WINDOW_FIRST);
  const std::uint32_t value = entry_cfg_read(entry, WINDOW_DATA);
  entry_cfg_write(entry, WINDOW_INDEX, saved_index);
  store_status(status, STATUS_SUCCESS);
  return value;
}

StatusCode window_register_write(DeviceEntry& entry, std::uint32_t offset, std::uint32_t value) {
  if (!in_window(offset)) return STATUS_BAD_OFFSET;
  const std::uint32_t saved_index = entry_cfg_read(entry, WINDOW_INDEX);
  entry_cfg_write(entry, WINDOW_INDEX, offset - WINDOW_FIRST);
  entry_cfg_write(entry, WINDOW_DATA, value);
  entry_cfg_write(entry, WINDOW_INDEX, saved_index);
  return STATUS_SUCCESS;
}

}  // namespace kvo::hw
