// The simulated machine's clock: time passes only through accesses and waits.
#pragma once

#include <cstdint>

namespace kvo::sim {

struct VirtualClock {
  std::uint64_t now_ns = 0;
  std::uint64_t access_ns = 1000;  // what one configuration, port or memory access takes

  void tick() { advance(access_ns); }
  void advance(std::uint64_t ns) {
    now_ns = ns > UINT64_MAX - now_ns ? UINT64_MAX : now_ns + ns;  // saturates, never wraps
  }
};

}  // namespace kvo::sim
