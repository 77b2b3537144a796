// SPDX-License-Identifier: MIT
// The values a load writes, taken from the file: shared by the load, the verify and the
// changed-only load.
#pragma once

#include <cstdint>
#include <vector>

namespace kvo::app {

// What a load writes: every value of the file, or only those the EEPROM does not hold yet.
enum class WriteMode { every_value, changed_only };

// The 32-bit value of the 4-byte group at offset; bytes past the end of the file count as 0.
[[nodiscard]] std::uint32_t file_value_32(const std::vector<std::uint8_t>& file, std::size_t offset,
                                          unsigned value_width);
// The 16-bit value at the even offset: the byte there in bits 7:0, the next in bits 15:8.
[[nodiscard]] std::uint16_t file_value_16(const std::vector<std::uint8_t>& file,
                                          std::size_t offset);
// The same values where the file ends inside them: the bytes past its end are those of `held`,
// the value the EEPROM holds there, so that a load leaves them as they are.
[[nodiscard]] std::uint32_t file_value_32_over(const std::vector<std::uint8_t>& file,
                                               std::size_t offset, unsigned value_width,
                                               std::uint32_t held);
[[nodiscard]] std::uint16_t file_value_16_over(const std::vector<std::uint8_t>& file,
                                               std::size_t offset, std::uint16_t held);
// True when the file holds every byte of the `width`-byte value at offset.
[[nodiscard]] constexpr bool file_covers(const std::vector<std::uint8_t>& file, std::size_t offset,
                                         std::size_t width) {
  return offset + width <= file.size();
}

// The 32-bit value of a 4-byte file group, and back, in the byte order of the value width.
[[nodiscard]] std::uint32_t value_from_group(const std::uint8_t group[4], unsigned value_width);
void group_from_value(std::uint32_t value, unsigned value_width, std::uint8_t group[4]);

}  // namespace kvo::app
