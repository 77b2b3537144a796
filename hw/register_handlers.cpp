// SPDX-License-Identifier: MIT
// Messages 14 to 17: the register read and write routed to the chip's access path.
#include "entry_access.h"
#include "register_access.h"

namespace kvo::hw {
namespace {

[[nodiscard]] RegisterPath register_path(ChipType chip_type) {
  return register_path_of(chip_type);
}

}  // namespace

// The value given on failure differs by path, so the status has to tell a failed read apart: an
// unlisted function or an unsupported path gives all ones, while the configuration window gives 0
// for a bad offset and the local space gives 0 when its BAR cannot be reached.
std::uint32_t register_read_handler(DeviceList& list, const DeviceLocator& locator,
                                    std::uint32_t offset, StatusCode* status, bool port_relative) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) {
    store_status(status, STATUS_NO_DEVICE);
    return 0xFFFFFFFF;
  }
  switch (register_path(entry->chip_type)) {
    case RegisterPath::config_window:
      // Leaves the switch for the shared STATUS_UNSUPPORTED ending, before the window's index
      // register is touched.
      if (!port_relative) break;  // the window has no absolute form
      return window_register_read(*entry, offset, status);
    case RegisterPath::switch_space:
      return switch_register_read(*entry, offset, status, port_relative);
    case RegisterPath::local_space:
      // port_relative has no effect here: the offset already counts from the function's own BAR 0,
      // so messages 14 and 16 read the same register.
      return local_register_read(*entry, offset, status);
    case RegisterPath::none:
      break;
  }
  store_status(status, STATUS_UNSUPPORTED);
  return 0xFFFFFFFF;
}

StatusCode register_write_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint32_t offset, std::uint32_t value, bool port_relative) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  switch (register_path(entry->chip_type)) {
    case RegisterPath::config_window:
      return port_relative ? window_register_write(*entry, offset, value) : STATUS_UNSUPPORTED;
    case RegisterPath::switch_space:
      return switch_register_write(*entry, offset, value, port_relative);
    case RegisterPath::local_space:
      return local_register_write(*entry, offset, value);
    case RegisterPath::none:
      break;
  }
  // Reached for RegisterPath::none; nothing was written.
  return STATUS_UNSUPPORTED;
}

}  // namespace kvo::hw
