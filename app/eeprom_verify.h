// SPDX-License-Identifier: MIT
// Comparing the EEPROM with a file as a load would write it, writing nothing.
#pragma once

#include <cstdint>
#include <string>

#include "console.h"
#include "device_locator.h"

namespace kvo::app {

inline constexpr unsigned DIFFERENCES_SHOWN = 20;  // lines; the rest are counted

// Register-image chips: each value the load would write and, with has_crc, the CRC dword
// against the CRC the load would store. True when everything matches.
[[nodiscard]] bool verify_register_image(DeviceHandle& handle, const std::string& file_name,
                                         std::uint16_t image_size, unsigned value_width,
                                         bool has_crc, Console& console);
// Whole-EEPROM chips: each byte of the file.
[[nodiscard]] bool verify_whole_eeprom(DeviceHandle& handle, const std::string& file_name,
                                       Console& console);

}  // namespace kvo::app
