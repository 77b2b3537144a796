// SPDX-License-Identifier: MIT
// A chip's register window: the BAR its registers sit behind, reached only through the
// resource the platform lists for that function's BAR, never by address alone.
#pragma once

#include <cstdint>

#include "device_entry.h"
#include "status_code.h"

namespace kvo::hw {

// The window size where the platform lists no BARs (a simulated machine decodes by address).
inline constexpr std::uint64_t UNBOUNDED_WINDOW = UINT64_MAX;

// True when the platform maps the window's first register through the function's own BAR
// `index` and names a device's registers there (nothing is accessed).
[[nodiscard]] bool register_window_reachable(const DeviceEntry& owner, int index,
                                             std::uint64_t base);

// A dword at `offset` in the BAR 0 window of `owner`, fetched before: STATUS_MAP_FAILED, and
// nothing accessed, where the dword does not lie wholly inside the window or the platform
// cannot map it there; a failed read gives 0.
[[nodiscard]] std::uint32_t bar_register_read(const DeviceEntry& owner, std::uint64_t offset,
                                              StatusCode& status);
[[nodiscard]] StatusCode bar_register_write(const DeviceEntry& owner, std::uint64_t offset,
                                            std::uint32_t value);

}  // namespace kvo::hw
