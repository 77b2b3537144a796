// SPDX-License-Identifier: MIT
// MCFG allocations, the refusal of overlapping windows, and which window serves a bus.
#include "ecam_allocations.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace kvo::platform {
namespace {

constexpr std::uint32_t MCFG_SIGNATURE = 0x4746434D;  // "MCFG" little endian
constexpr std::size_t TABLE_LENGTH = 4;               // 32-bit length in the table header
constexpr std::size_t MCFG_FIRST_ALLOCATION = 44;     // header plus 8 reserved bytes
constexpr std::size_t MCFG_ALLOCATION_SIZE = 16;      // base(8) segment(2) start(1) end(1) rsvd(4)
constexpr std::uint64_t FUNCTION_MASK = (std::uint64_t{1} << ECAM_FUNCTION_SHIFT) - 1;

[[nodiscard]] std::uint64_t little_endian(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                          unsigned count) {
  std::uint64_t value = 0;
  for (unsigned i = count; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

[[nodiscard]] bool usable(const EcamAllocation& window) {
  if (window.segment != 0 || window.base == 0 || window.end_bus < window.start_bus) return false;
  const std::uint64_t span = (std::uint64_t{window.end_bus} + 1) << ECAM_BUS_SHIFT;
  return window.base <= UINT64_MAX - span;
}

[[nodiscard]] bool overlap(const EcamAllocation& a, const EcamAllocation& b) {
  return a.first() < b.end() && b.first() < a.end();
}

[[nodiscard]] std::string describe(const EcamAllocation& window) {
  char text[96];
  std::snprintf(text, sizeof text, "buses %02x-%02x based at 0x%" PRIx64, window.start_bus,
                window.end_bus, window.base);
  return text;
}

}  // namespace

std::vector<EcamAllocation> mcfg_allocations(const std::vector<std::uint8_t>& table) {
  std::vector<EcamAllocation> windows;
  if (table.size() < MCFG_FIRST_ALLOCATION || little_endian(table, 0, 4) != MCFG_SIGNATURE) {
    return windows;
  }
  const std::uint64_t length =
      std::min<std::uint64_t>(little_endian(table, TABLE_LENGTH, 4), table.size());
  for (std::size_t at = MCFG_FIRST_ALLOCATION; at + MCFG_ALLOCATION_SIZE <= length;
       at += MCFG_ALLOCATION_SIZE) {
    EcamAllocation window;
    window.base = little_endian(table, at, 8);
    window.segment = static_cast<std::uint16_t>(little_endian(table, at + 8, 2));
    window.start_bus = table[at + 10];
    window.end_bus = table[at + 11];
    if (usable(window)) windows.push_back(window);
  }
  return windows;
}

EcamMap ecam_map(const std::vector<EcamAllocation>& allocations) {
  EcamMap map;
  for (const EcamAllocation& window : allocations) {
    const bool shares = std::any_of(
        allocations.begin(), allocations.end(),
        [&](const EcamAllocation& other) { return &other != &window && overlap(window, other); });
    (shares ? map.refused : map.windows).push_back(window);
  }
  return map;
}

const EcamAllocation* ecam_window_for_bus(const EcamMap& map, std::uint8_t bus) {
  for (const EcamAllocation& window : map.refused) {
    if (window.holds_bus(bus)) return nullptr;
  }
  for (const EcamAllocation& window : map.windows) {
    if (window.holds_bus(bus)) return &window;
  }
  return nullptr;
}

std::optional<EcamTarget> ecam_target(const EcamMap& map, std::uint64_t address) {
  for (const EcamAllocation& window : map.windows) {
    if (!window.holds_address(address)) continue;
    const std::uint64_t relative = address - window.base;
    EcamTarget target;
    target.window = &window;
    target.bus = static_cast<std::uint8_t>(relative >> ECAM_BUS_SHIFT);
    target.devfn = static_cast<std::uint8_t>(relative >> ECAM_FUNCTION_SHIFT);
    target.offset = static_cast<std::uint16_t>(relative & FUNCTION_MASK);
    // Another allocation decides for this bus: this window's copy of it is never used.
    if (ecam_window_for_bus(map, target.bus) != &window) return std::nullopt;
    return target;
  }
  return std::nullopt;
}

std::string ecam_refusal_text(const EcamMap& map) {
  if (map.refused.empty()) return {};
  std::string names;
  for (const EcamAllocation& window : map.refused) {
    names += (names.empty() ? "" : ", ") + describe(window);
  }
  return "The MCFG allocations " + names +
         " overlap each other: extended configuration access is off for the buses they cover";
}

}  // namespace kvo::platform
