// Physical memory access, 1, 2 or 4 bytes at a time, through a 4-byte platform window.
#pragma once

#include <cstdint>

namespace kvo::hw {

// The value read, zero-extended; 0 for a width other than 1, 2 or 4.
[[nodiscard]] std::uint32_t phys_read(std::uint64_t address, unsigned width);
// Writes the low `width` bytes of value and gives the value back; other widths write nothing.
std::uint32_t phys_write(std::uint64_t address, std::uint32_t value, unsigned width);

}  // namespace kvo::hw
