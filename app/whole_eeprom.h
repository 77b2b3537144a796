// SPDX-License-Identifier: MIT
// Whole-EEPROM transfer for byte-image chips: 16-bit values at even offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "device_locator.h"
#include "eeprom_values.h"

namespace kvo::app {

inline constexpr std::uint16_t FIRST_LENGTH_OFFSET = 2;  // low byte: length A of the first block
inline constexpr std::uint32_t HEADER_EXTRA_BYTES = 6;   // two length words and the leading word

// The image size the header gives: A, the low byte of the 16-bit value at offset 2, and B,
// the low byte of the one at offset A + 4, make A + B + 6 bytes. `value_at` reads a value.
template <typename ValueAt>
[[nodiscard]] std::uint32_t header_image_size(ValueAt value_at) {
  const auto a = static_cast<std::uint8_t>(value_at(FIRST_LENGTH_OFFSET));
  const auto b = static_cast<std::uint8_t>(value_at(static_cast<std::uint16_t>(a + 4)));
  return a + b + HEADER_EXTRA_BYTES;
}

// Writes the whole file from offset 0, verifies every value and reads them all back once more;
// false when any differs. An odd-length file's last byte keeps its EEPROM neighbour. On a link
// with page writes each write command fills up to a page: `page_size` bytes, or with 0 the
// part's own page; elsewhere each 16-bit value is one write.
[[nodiscard]] bool load_whole_eeprom(DeviceHandle& handle, const std::vector<std::uint8_t>& file,
                                     WriteMode mode, std::uint16_t page_size, Console& console);
// byte_count 0: the size comes from the two length bytes of the EEPROM header.
[[nodiscard]] bool save_whole_eeprom(DeviceHandle& handle, const std::string& file_name,
                                     std::uint32_t byte_count, Console& console);

}  // namespace kvo::app
