// SPDX-License-Identifier: MIT
// Physical memory access: every access maps a 4-byte window, uses it once and releases it.
#include "physical_memory.h"

#include "platform.h"

namespace kvo::hw {
namespace {

[[nodiscard]] bool is_access_width(unsigned width) {
  return width == 1 || width == 2 || width == 4;
}

// Width 4 is set apart because shifting a 32-bit one by 32 bits is undefined in C++; width 2 gives
// (1 << 16) - 1 = 0xFFFF. Both callers test the width first.
[[nodiscard]] std::uint32_t width_mask(unsigned width) {
  return width == 4 ? 0xFFFFFFFF : (std::uint32_t{1} << (8 * width)) - 1;
}

void give_status(StatusCode* place, StatusCode status) {
  if (place != nullptr) *place = status;
}

}  // namespace

std::uint32_t phys_read(std::uint64_t address, unsigned width, StatusCode* status) {
  // Set before the width test, so a refused width also leaves a written status: width 3 returns 0
  // with STATUS_SUCCESS and maps nothing.
  give_status(status, STATUS_SUCCESS);
  if (!is_access_width(width)) return 0;
  platform::Platform& machine = platform::current_platform();
  const platform::PhysWindow window = machine.map_physical_window(address);
  if (window == platform::NO_WINDOW) {
    give_status(status, STATUS_MAP_FAILED);
    return width_mask(width);
  }
  const std::uint32_t value = machine.window_read(window, width);
  machine.release_physical_window(window);
  return value & width_mask(width);
}

std::uint32_t phys_write(std::uint64_t address, std::uint32_t value, unsigned width,
                         StatusCode* status) {
  give_status(status, STATUS_SUCCESS);
  if (!is_access_width(width)) return value;
  platform::Platform& machine = platform::current_platform();
  const platform::PhysWindow window = machine.map_physical_window(address);
  if (window == platform::NO_WINDOW) {
    give_status(status, STATUS_MAP_FAILED);
    return value;
  }
  // Only the bytes of the width go out, yet the caller gets its value back uncut: 0x12345678 at
  // width 2 writes 0x5678 and returns 0x12345678.
  machine.window_write(window, value & width_mask(width), width);
  machine.release_physical_window(window);
  return value;
}

}  // namespace kvo::hw
