// SPDX-License-Identifier: MIT
// Register-image transfer: groups of 4 bytes moved as 32-bit EEPROM values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "device_locator.h"
#include "eeprom_values.h"

namespace kvo::app {

inline constexpr std::uint32_t PROGRESS_INTERVAL = 1024;  // bytes between progress figures

// Writes the file from offset 0, verifies every value, updates the CRC where asked, then reads
// every value back once more. Bytes past the file's end keep what the EEPROM holds.
[[nodiscard]] bool load_register_image(DeviceHandle& handle, const std::vector<std::uint8_t>& file,
                                       std::uint16_t image_size, unsigned value_width, bool has_crc,
                                       WriteMode mode, Console& console);
// Saves byte_count bytes (plus the 4 CRC bytes where has_crc) into the file.
[[nodiscard]] bool save_register_image(DeviceHandle& handle, const std::string& file_name,
                                       std::uint16_t byte_count, unsigned value_width, bool has_crc,
                                       Console& console);

}  // namespace kvo::app
