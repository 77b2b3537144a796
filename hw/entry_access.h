// SPDX-License-Identifier: MIT
// Helpers of the access paths that work on a listed function (statuses not looked at).
#pragma once

#include <cstdint>

#include "config_access.h"
#include "device_entry.h"

namespace kvo::hw {

[[nodiscard]] inline std::uint32_t entry_cfg_read(const DeviceEntry& entry, std::uint16_t offset) {
  return cfg_read(entry.locator.bus, entry.locator.slot, entry.locator.function, offset);
}

inline void entry_cfg_write(const DeviceEntry& entry, std::uint16_t offset, std::uint32_t value) {
  (void)pci_cfg_write(entry.locator.bus, entry.locator.slot, entry.locator.function, offset, value);
}

[[nodiscard]] inline std::uint8_t devfn_of(const DeviceEntry& entry) {
  return static_cast<std::uint8_t>(entry.locator.slot << 3 | entry.locator.function);
}

// BAR 0's register-space base is known, fetched on first use; false when BAR 0 holds none.
[[nodiscard]] bool register_space_ready(DeviceEntry& entry);

// A read's status goes only where the caller gave a place for it.
inline void store_status(StatusCode* place, StatusCode status) {
  if (place != nullptr) *place = status;
}

}  // namespace kvo::hw
