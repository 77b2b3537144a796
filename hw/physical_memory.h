// SPDX-License-Identifier: MIT
// Physical memory access, 1, 2 or 4 bytes at a time, through a 4-byte platform window.
#pragma once

#include <cstdint>

#include "status_code.h"

namespace kvo::hw {

// The value read, zero-extended; 0 for a width other than 1, 2 or 4. Where the platform
// cannot map the address, nothing is read, the value is all ones of the width and
// `status` (when given) is STATUS_MAP_FAILED; otherwise STATUS_SUCCESS.
[[nodiscard]] std::uint32_t phys_read(std::uint64_t address, unsigned width,
                                      StatusCode* status = nullptr);
// Writes the low `width` bytes of value and gives the value back; other widths write nothing.
// Where the platform cannot map the address nothing is written and `status` (when given)
// is STATUS_MAP_FAILED.
std::uint32_t phys_write(std::uint64_t address, std::uint32_t value, unsigned width,
                         StatusCode* status = nullptr);

}  // namespace kvo::hw
