// SPDX-License-Identifier: MIT
// EEPROM link registers reached through the space the link's description names.
#include "link_access.h"

#include "entry_access.h"
#include "platform.h"
#include "register_access.h"

namespace kvo::hw {
namespace {

StatusCode reach_bar0(DeviceEntry& entry) {
  return register_space_ready(entry) ? STATUS_SUCCESS : STATUS_MAP_FAILED;
}

}  // namespace

StatusCode LinkAccess::reach() const {
  switch (link_.space) {
    case LinkSpace::local_space:
      return reach_bar0(entry_);
    case LinkSpace::switch_space:
      // The registers live in the group head's BAR 0.
      if (entry_.group_head == nullptr) return STATUS_BAD_VALUE;
      return reach_bar0(*entry_.group_head);
    case LinkSpace::configuration:
    case LinkSpace::config_window:
    case LinkSpace::none:
      break;
  }
  return STATUS_SUCCESS;
}

std::uint32_t LinkAccess::read(std::uint32_t offset, StatusCode* status) const {
  switch (link_.space) {
    case LinkSpace::local_space:
      return local_register_read(entry_, offset, status);
    case LinkSpace::switch_space:
      return switch_register_read(entry_, offset, status, false);
    case LinkSpace::config_window:
      return window_register_read(entry_, offset, status);
    case LinkSpace::configuration:
      store_status(status, STATUS_SUCCESS);
      return entry_cfg_read(entry_, static_cast<std::uint16_t>(offset));
    case LinkSpace::none:
      break;
  }
  store_status(status, STATUS_UNSUPPORTED);
  return 0xFFFFFFFF;
}

StatusCode LinkAccess::write(std::uint32_t offset, std::uint32_t value) const {
  switch (link_.space) {
    case LinkSpace::local_space:
      return local_register_write(entry_, offset, value);
    case LinkSpace::switch_space:
      return switch_register_write(entry_, offset, value, false);
    case LinkSpace::config_window:
      return window_register_write(entry_, offset, value);
    case LinkSpace::configuration:
      entry_cfg_write(entry_, static_cast<std::uint16_t>(offset), value);
      return STATUS_SUCCESS;
    case LinkSpace::none:
      break;
  }
  return STATUS_UNSUPPORTED;
}

void LinkAccess::wait_us(std::uint64_t us) const {
  platform::current_platform().delay_us(us);
}

}  // namespace kvo::hw
