// SPDX-License-Identifier: MIT
// Whole-EEPROM transfer for byte-image chips: 16-bit values at even offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "device_locator.h"
#include "eeprom_values.h"
#include "status_code.h"

namespace kvo::app {

inline constexpr std::uint16_t FIRST_LENGTH_OFFSET = 2;  // the byte: length A of the first block
inline constexpr std::uint32_t HEADER_EXTRA_BYTES = 6;   // two length words and the leading word

// The image size the header gives, its length bytes read as they are stored: A, the byte at
// offset 2, and B, the byte at offset A + 4 (even or odd), make A + B + 6 bytes. `byte_at`
// gives the byte at an offset.
template <typename ByteAt>
[[nodiscard]] std::uint32_t header_image_size(ByteAt&& byte_at) {
  const std::uint8_t a = byte_at(FIRST_LENGTH_OFFSET);
  const std::uint8_t b = byte_at(static_cast<std::uint16_t>(a + 4));
  return a + b + HEADER_EXTRA_BYTES;
}

// The header's length bytes as the EEPROM stores them: each byte is read through the 16-bit
// value that holds it. A failed read keeps the value it delivers (0xFFFF, so a length of
// 0xFF); the first timeout is kept for the caller.
struct HeaderReader {
  DeviceHandle& handle;
  StatusCode timeout = STATUS_SUCCESS;
  std::uint16_t timeout_offset = 0;

  std::uint8_t operator()(std::uint16_t offset);
};

// Writes the whole file from offset 0, verifies every value and reads them all back once more,
// each through the link's own 16-bit read; false when any differs. An odd-length file's last
// byte keeps its EEPROM neighbour. On a link with page writes each write command fills up to
// a page: `page_size` bytes, or with 0 the part's own page; a page that reads back wrong is
// written again value by value and the load goes on without pages. Elsewhere each 16-bit
// value is one write. A part that does not answer ends the load at once.
[[nodiscard]] bool load_whole_eeprom(DeviceHandle& handle, const std::vector<std::uint8_t>& file,
                                     WriteMode mode, std::uint16_t page_size, Console& console);
// byte_count 0: the size comes from the two length bytes of the EEPROM header; a header that
// describes more than the part can address is refused.
[[nodiscard]] bool save_whole_eeprom(DeviceHandle& handle, const std::string& file_name,
                                     std::uint32_t byte_count, Console& console);

}  // namespace kvo::app
