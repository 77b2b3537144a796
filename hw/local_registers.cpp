// SPDX-License-Identifier: MIT
// Local register space of the local-bus bridge family: offsets 0..0x1FF of its own BAR 0.
#include "entry_access.h"
#include "register_access.h"
#include "register_window.h"

namespace kvo::hw {
namespace {

inline constexpr std::uint32_t LOCAL_LAST_OFFSET = 0x1FF;  // end of the local register file

}  // namespace

std::uint32_t local_register_read(DeviceEntry& entry, std::uint32_t offset, StatusCode* status) {
  if (offset > LOCAL_LAST_OFFSET) {
    store_status(status, STATUS_BAD_OFFSET);
    return 0xFFFFFFFF;
  }
  if (!register_space_ready(entry)) {
    store_status(status, STATUS_MAP_FAILED);
    return 0;
  }
  StatusCode reached = STATUS_SUCCESS;
  const std::uint32_t value = bar_register_read(entry, offset, reached);
  store_status(status, reached);
  return value;
}

StatusCode local_register_write(DeviceEntry& entry, std::uint32_t offset, std::uint32_t value) {
  if (offset > LOCAL_LAST_OFFSET) return STATUS_BAD_OFFSET;
  if (!register_space_ready(entry)) return STATUS_MAP_FAILED;
  return bar_register_write(entry, offset, value);
}

}  // namespace kvo::hw
