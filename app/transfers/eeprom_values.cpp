// SPDX-License-Identifier: MIT
// The values a load writes, taken from the file.
#include "eeprom_values.h"

namespace kvo::app {

// Past the file's end, bytes of 0: those of a value of 0, whatever the byte order.
std::uint32_t file_value_32(const std::vector<std::uint8_t>& file, std::size_t offset,
                            unsigned value_width) {
  return file_value_32_over(file, offset, value_width, 0);
}

std::uint16_t file_value_16(const std::vector<std::uint8_t>& file, std::size_t offset) {
  return file_value_16_over(file, offset, 0);
}

std::uint32_t file_value_32_over(const std::vector<std::uint8_t>& file, std::size_t offset,
                                 unsigned value_width, std::uint32_t held) {
  std::uint8_t group[4];
  group_from_value(held, value_width, group);
  for (std::size_t i = 0; i < 4 && offset + i < file.size(); ++i) group[i] = file[offset + i];
  return value_from_group(group, value_width);
}

std::uint16_t file_value_16_over(const std::vector<std::uint8_t>& file, std::size_t offset,
                                 std::uint16_t held) {
  const std::uint8_t low = offset < file.size() ? file[offset] : static_cast<std::uint8_t>(held);
  const std::uint8_t high =
      offset + 1 < file.size() ? file[offset + 1] : static_cast<std::uint8_t>(held >> 8);
  return static_cast<std::uint16_t>(low | high << 8);
}

std::uint32_t value_from_group(const std::uint8_t group[4], unsigned value_width) {
  if (value_width == 2) {
    return static_cast<std::uint32_t>(group[1]) << 24 | static_cast<std::uint32_t>(group[0]) << 16 |
           static_cast<std::uint32_t>(group[3]) << 8 | group[2];
  }
  return static_cast<std::uint32_t>(group[0]) << 24 | static_cast<std::uint32_t>(group[1]) << 16 |
         static_cast<std::uint32_t>(group[2]) << 8 | group[3];
}

void group_from_value(std::uint32_t value, unsigned value_width, std::uint8_t group[4]) {
  const std::uint8_t b31 = value >> 24, b23 = value >> 16, b15 = value >> 8, b7 = value;
  if (value_width == 2) {
    group[0] = b23;
    group[1] = b31;
    group[2] = b7;
    group[3] = b15;
  } else {
    group[0] = b31;
    group[1] = b23;
    group[2] = b15;
    group[3] = b7;
  }
}

}  // namespace kvo::app
