// SPDX-License-Identifier: MIT
// Register accesses through a chip's own listed BAR, each one 4-byte platform window.
#include "register_window.h"

#include "entry_access.h"
#include "platform.h"

namespace kvo::hw {
namespace {

constexpr std::uint64_t DWORD_BYTES = 4;
constexpr unsigned WINDOW_BAR = 0;  // the register paths use BAR 0

// The window of the dword at `offset`, or NO_WINDOW when it does not fit in BAR 0's window.
platform::PhysWindow map_register(const DeviceEntry& owner, std::uint64_t offset) {
  const BarRecord& bar = owner.bars[WINDOW_BAR];
  if (bar.access_base == 0 || bar.access_size < DWORD_BYTES ||
      offset > bar.access_size - DWORD_BYTES) {
    return platform::NO_WINDOW;
  }
  return platform::current_platform().map_register_window(owner.locator.bus, devfn_of(owner),
                                                          WINDOW_BAR, bar.access_base + offset);
}

}  // namespace

bool register_window_reachable(const DeviceEntry& owner, int index, std::uint64_t base) {
  platform::Platform& machine = platform::current_platform();
  const platform::PhysWindow window = machine.map_register_window(
      owner.locator.bus, devfn_of(owner), static_cast<unsigned>(index), base);
  if (window == platform::NO_WINDOW) return false;
  machine.release_physical_window(window);
  return machine.device_registers_at(base);
}

std::uint32_t bar_register_read(const DeviceEntry& owner, std::uint64_t offset,
                                StatusCode& status) {
  const platform::PhysWindow window = map_register(owner, offset);
  if (window == platform::NO_WINDOW) {
    status = STATUS_MAP_FAILED;
    return 0;
  }
  platform::Platform& machine = platform::current_platform();
  const std::uint32_t value = machine.window_read(window, DWORD_BYTES);
  machine.release_physical_window(window);
  status = STATUS_SUCCESS;
  return value;
}

StatusCode bar_register_write(const DeviceEntry& owner, std::uint64_t offset, std::uint32_t value) {
  const platform::PhysWindow window = map_register(owner, offset);
  if (window == platform::NO_WINDOW) return STATUS_MAP_FAILED;
  platform::Platform& machine = platform::current_platform();
  machine.window_write(window, value, DWORD_BYTES);
  machine.release_physical_window(window);
  return STATUS_SUCCESS;
}

}  // namespace kvo::hw
