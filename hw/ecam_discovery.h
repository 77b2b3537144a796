// SPDX-License-Identifier: MIT
// Discovery of the PCI Express extended configuration windows (ECAM) through the ACPI MCFG.
#pragma once

#include <cstdint>
#include <optional>

#include "ecam_allocations.h"

namespace kvo::hw {

inline constexpr std::uint32_t ECAM_NOT_PROBED = 0;
inline constexpr std::uint32_t ECAM_NOT_FOUND = 0xFFFFFFFF;

// Finds the windows: from the MCFG the OS offers, else from the BIOS area's root pointer.
void find_ecam_base();
// ECAM_NOT_PROBED until the discovery ran, ECAM_NOT_FOUND when it found no usable window,
// else the low 32 bits of the first window in use (for messages and tests).
[[nodiscard]] std::uint32_t ecam_base();
// The base of the window that serves `bus` (the address of its bus 0), whole, as
// platform::ecam_window_for_bus decides; nothing when none serves it. Runs the discovery
// first when needed.
[[nodiscard]] std::optional<std::uint64_t> ecam_window_base(std::uint8_t bus);
// Back to ECAM_NOT_PROBED; part of the service reset, for a new run in the same process.
void reset_ecam_base();

}  // namespace kvo::hw
