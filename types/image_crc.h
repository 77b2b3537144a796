// SPDX-License-Identifier: MIT
// The 32-bit image CRC of the controller chips, over the image's dwords in increasing offset.
#pragma once

#include <cstdint>

namespace kvo {

inline constexpr std::uint32_t IMAGE_CRC_INITIAL = 0xFFFFFFFF;
inline constexpr std::uint32_t IMAGE_CRC_POLYNOMIAL = 0xDB710641;  // applied MSB first

// Feeds one dword, bit 31 first, into the running CRC; no reflection, no final XOR.
constexpr void image_crc_add_word(std::uint32_t& crc, std::uint32_t word) {
  for (int bit = 31; bit >= 0; --bit) {
    const bool data_bit = ((word >> bit) & 1u) != 0;
    const bool top_bit = (crc & 0x80000000u) != 0;
    crc <<= 1;
    if (data_bit != top_bit) crc ^= IMAGE_CRC_POLYNOMIAL;
  }
}

}  // namespace kvo
