// SPDX-License-Identifier: MIT
// The simulated machine's clock: time passes only through accesses and waits.
#pragma once

#include <cstdint>

namespace kvo::sim {

// What one access of each kind takes.
enum class AccessKind { config, io, memory };

struct VirtualClock {
  std::uint64_t now_ns = 0;
  std::uint64_t config_access_ns = 1000;  // one PCI BIOS configuration call
  std::uint64_t io_access_ns = 1000;      // one port access
  std::uint64_t memory_access_ns = 1000;  // one physical memory access

  void tick(AccessKind kind) {
    switch (kind) {
      case AccessKind::config:
        return advance(config_access_ns);
      case AccessKind::io:
        return advance(io_access_ns);
      case AccessKind::memory:
        return advance(memory_access_ns);
    }
  }
  void advance(std::uint64_t ns) {
    now_ns = ns > UINT64_MAX - now_ns ? UINT64_MAX : now_ns + ns;  // saturates, never wraps
  }
};

}  // namespace kvo::sim
