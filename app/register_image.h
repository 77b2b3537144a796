// Register-image transfer: groups of 4 bytes moved as 32-bit EEPROM values.
#pragma once

#include <cstdint>
#include <string>

#include "console.h"
#include "device_locator.h"

namespace kvo::app {

inline constexpr std::uint32_t PROGRESS_INTERVAL = 1024;  // bytes between progress figures

// Writes the file from offset 0, verifies every value, updates the CRC where asked.
[[nodiscard]] bool load_register_image(DeviceHandle& handle, const std::string& file_name,
                                       std::uint16_t image_size, unsigned value_width, bool has_crc,
                                       Console& console);
// Saves byte_count bytes (plus the 4 CRC bytes where has_crc) into the file.
[[nodiscard]] bool save_register_image(DeviceHandle& handle, const std::string& file_name,
                                       std::uint16_t byte_count, unsigned value_width, bool has_crc,
                                       Console& console);

// The 32-bit value of a 4-byte file group, and back, in the byte order of the value width.
[[nodiscard]] std::uint32_t value_from_group(const std::uint8_t group[4], unsigned value_width);
void group_from_value(std::uint32_t value, unsigned value_width, std::uint8_t group[4]);

}  // namespace kvo::app
