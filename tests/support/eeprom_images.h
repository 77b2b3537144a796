// SPDX-License-Identifier: MIT
// EEPROM image helpers for end-to-end tests: patterns, the image CRC, file byte orders.
#pragma once

#include <cstdint>
#include <vector>

namespace kvo::test {

// Deterministic pseudo-random bytes.
inline std::vector<std::uint8_t> pattern_bytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 8);
  }
  return bytes;
}

// A whole-EEPROM image of `size` bytes (6 to 515) whose header gives that size: the block
// lengths at offsets 2 and A + 4 add up to size - 6.
inline std::vector<std::uint8_t> whole_image_bytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes = pattern_bytes(size, seed);
  const std::size_t a = ((size - 6) / 2) & ~std::size_t{1};  // even: B's offset is even too
  bytes[2] = static_cast<std::uint8_t>(a);
  bytes[a + 4] = static_cast<std::uint8_t>(size - 6 - a);
  return bytes;
}

inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The image CRC, written independently of the product: MSB first, polynomial 0xDB710641.
inline std::uint32_t image_crc(const std::vector<std::uint8_t>& eeprom, std::size_t image_size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t at = 0; at < image_size; at += 4) {
    const std::uint32_t w = le32(eeprom, at);
    for (int i = 31; i >= 0; --i) {
      const bool differ = ((w >> i) & 1) != (crc >> 31);
      crc <<= 1;
      if (differ) crc ^= 0xDB710641;
    }
  }
  return crc;
}

// File bytes of a register-image save from the EEPROM's bytes (address order): width 4
// stores each dword most significant byte first; width 2 keeps the 16-bit words in address
// order, least significant byte first, i.e. the EEPROM's own bytes.
inline std::vector<std::uint8_t> register_file_from_eeprom(const std::vector<std::uint8_t>& eeprom,
                                                           std::size_t count, unsigned width) {
  std::vector<std::uint8_t> file(eeprom.begin(), eeprom.begin() + count);
  if (width == 4) {
    for (std::size_t at = 0; at + 3 < count; at += 4) {
      std::swap(file[at], file[at + 3]);
      std::swap(file[at + 1], file[at + 2]);
    }
  }
  return file;
}

}  // namespace kvo::test
