// SPDX-License-Identifier: MIT
// The functions of the simulated machine, found by bus and device-function byte.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sim/sim_function.h"

namespace kvo::sim {

// Owns the simulated functions in a list that keeps the order of adding, and indexes them by a
// 16-bit bus and device-function key for lookup.
class PciBus {
 public:
  SimFunction& add(Location location, const VirtualClock& clock) {
    // Each function has its own heap allocation, so the returned reference and the indexed
    // pointers stay valid when the vector grows.
    functions_.push_back(std::make_unique<SimFunction>(location, clock));
    // Adding a second function at the same address redirects lookups to the newer one, while both
    // stay in functions().
    by_address_[key(location.bus, devfn_of(location))] = functions_.back().get();
    return *functions_.back();
  }
  // devfn = slot << 3 | function; nullptr for an absent function.
  [[nodiscard]] SimFunction* find(std::uint8_t bus, std::uint8_t devfn) const {
    const auto found = by_address_.find(key(bus, devfn));
    return found == by_address_.end() ? nullptr : found->second;
  }
  [[nodiscard]] const std::vector<std::unique_ptr<SimFunction>>& functions() const {
    return functions_;
  }

  [[nodiscard]] static std::uint8_t devfn_of(const Location& location) {
    // Slot 3, function 2 gives 3 << 3 | 2 = 0x1A; on bus 1 the lookup key is then 0x011A.
    return static_cast<std::uint8_t>(location.slot << 3 | location.function);
  }

 private:
  static std::uint16_t key(std::uint8_t bus, std::uint8_t devfn) {
    return static_cast<std::uint16_t>(bus << 8 | devfn);
  }
  std::vector<std::unique_ptr<SimFunction>> functions_;
  std::unordered_map<std::uint16_t, SimFunction*> by_address_;
};

}  // namespace kvo::sim
