// SPDX-License-Identifier: MIT
// Discovery of the PCI Express extended configuration windows (ECAM) through the ACPI MCFG.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kvo::hw {

inline constexpr std::uint32_t ECAM_NOT_PROBED = 0;
inline constexpr std::uint32_t ECAM_NOT_FOUND = 0xFFFFFFFF;

// One configuration-space allocation of an MCFG table. `base` is the address of bus 0.
struct EcamAllocation {
  std::uint64_t base = 0;
  std::uint16_t segment = 0;
  std::uint8_t start_bus = 0;
  std::uint8_t end_bus = 0;
  friend bool operator==(const EcamAllocation&, const EcamAllocation&) = default;
};

// The usable allocations of an MCFG table's bytes, in table order: segment 0, a base that is
// not 0, a bus range in order whose window ends below 2^64. None for a table that is not an
// MCFG; bytes past its length field are not read.
[[nodiscard]] std::vector<EcamAllocation> mcfg_allocations(const std::vector<std::uint8_t>& table);

// Finds the windows: from the MCFG the OS offers, else from the BIOS area's root pointer.
void find_ecam_base();
// ECAM_NOT_PROBED until the discovery ran, ECAM_NOT_FOUND when it found no usable window,
// else the low 32 bits of the first window's base (for messages and tests).
[[nodiscard]] std::uint32_t ecam_base();
// The base of the segment-0 window whose bus range holds `bus` (the address of its bus 0),
// whole; nothing when no window holds it. Runs the discovery first when needed.
[[nodiscard]] std::optional<std::uint64_t> ecam_window_base(std::uint8_t bus);
// Back to ECAM_NOT_PROBED; part of the service reset, for a new run in the same process.
void reset_ecam_base();

}  // namespace kvo::hw
