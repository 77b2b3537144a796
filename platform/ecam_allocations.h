// SPDX-License-Identifier: MIT
// The ECAM windows of an ACPI MCFG table, and the one decision which window serves a bus:
// the hardware layer forms addresses by it and the Linux backend routes them back by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvo::platform {

inline constexpr unsigned ECAM_BUS_SHIFT = 20;       // 1 MiB of configuration space per bus
inline constexpr unsigned ECAM_FUNCTION_SHIFT = 12;  // 4 KiB per function (devfn above it)

// One configuration-space allocation of an MCFG table. `base` is the address of bus 0.
struct EcamAllocation {
  std::uint64_t base = 0;
  std::uint16_t segment = 0;
  std::uint8_t start_bus = 0;
  std::uint8_t end_bus = 0;
  // The window's addresses: the first byte of its first bus, and one past its last bus.
  [[nodiscard]] std::uint64_t first() const {
    return base + (std::uint64_t{start_bus} << ECAM_BUS_SHIFT);
  }
  [[nodiscard]] std::uint64_t end() const {
    return base + ((std::uint64_t{end_bus} + 1) << ECAM_BUS_SHIFT);
  }
  [[nodiscard]] bool holds_bus(std::uint8_t bus) const {
    return bus >= start_bus && bus <= end_bus;
  }
  [[nodiscard]] bool holds_address(std::uint64_t address) const {
    return address >= first() && address < end();
  }
  friend bool operator==(const EcamAllocation&, const EcamAllocation&) = default;
};

// The usable allocations of an MCFG table's bytes, in table order: segment 0, a base that is
// not 0, a bus range in order whose window ends below 2^64. None for a table that is not an
// MCFG; bytes past its length field are not read.
[[nodiscard]] std::vector<EcamAllocation> mcfg_allocations(const std::vector<std::uint8_t>& table);

// Segment 0's windows as they may be used. Allocations whose windows share an address are
// refused, each of them: no one of them can be trusted to reach the function it names.
struct EcamMap {
  std::vector<EcamAllocation> windows;  // in use, in table order, no two sharing an address
  std::vector<EcamAllocation> refused;  // in table order
};
[[nodiscard]] EcamMap ecam_map(const std::vector<EcamAllocation>& allocations);

// The window that serves `bus`: the first window in use whose bus range holds it. Nothing
// where none does, or where a refused allocation covers the bus (its extended configuration
// space is then not reached at all).
[[nodiscard]] const EcamAllocation* ecam_window_for_bus(const EcamMap& map, std::uint8_t bus);

// A configuration address inside a window, taken apart.
struct EcamTarget {
  const EcamAllocation* window = nullptr;
  std::uint8_t bus = 0;
  std::uint8_t devfn = 0;    // slot << 3 | function
  std::uint16_t offset = 0;  // 0 to 4095
};
// What `address` reaches: only an address that the window serving its bus would form.
[[nodiscard]] std::optional<EcamTarget> ecam_target(const EcamMap& map, std::uint64_t address);

// The warning's text naming the refused allocations; empty when none is refused.
[[nodiscard]] std::string ecam_refusal_text(const EcamMap& map);

}  // namespace kvo::platform
