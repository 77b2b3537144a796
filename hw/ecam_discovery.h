// Discovery of the PCI Express extended configuration window (ECAM) through the ACPI MCFG.
#pragma once

#include <cstdint>

namespace kvo::hw {

inline constexpr std::uint32_t ECAM_NOT_PROBED = 0;
inline constexpr std::uint32_t ECAM_NOT_FOUND = 0xFFFFFFFF;

// Leaves the window base at ECAM_NOT_FOUND or at the MCFG's first allocation (low 32 bits).
void find_ecam_base();
// The window base as it stands (ECAM_NOT_PROBED until the first extended access).
[[nodiscard]] std::uint32_t ecam_base();
// Back to ECAM_NOT_PROBED; part of the service reset, for a new run in the same process.
void reset_ecam_base();

}  // namespace kvo::hw
