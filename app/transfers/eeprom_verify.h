// SPDX-License-Identifier: MIT
// Comparing the EEPROM with a file as a load would write it, writing nothing.
#pragma once

#include <cstdint>
#include <string>

#include "console.h"
#include "device_locator.h"
#include "transfer_report.h"

namespace kvo::app {

inline constexpr unsigned DIFFERENCES_SHOWN = 20;  // lines; the rest are counted

// Register-image chips: each value the load would write and, with has_crc, the CRC dword
// against the CRC the load would store. `differs` only when the file covers the whole image
// and some value differs; a file shorter than the image cannot pass and is a failure.
[[nodiscard]] TransferOutcome verify_register_image(DeviceHandle& handle,
                                                    const std::string& file_name,
                                                    std::uint16_t image_size, unsigned value_width,
                                                    bool has_crc, Console& console);
// Whole-EEPROM chips: each byte of the file, likewise.
[[nodiscard]] TransferOutcome verify_whole_eeprom(DeviceHandle& handle,
                                                  const std::string& file_name, Console& console);

}  // namespace kvo::app
