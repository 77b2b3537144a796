// Whole-EEPROM transfer for byte-image chips: 16-bit values at even offsets.
#pragma once

#include <cstdint>
#include <string>

#include "console.h"
#include "device_locator.h"
#include "eeprom_values.h"

namespace kvo::app {

// Writes the whole file from offset 0 and verifies every value; false when any differs.
[[nodiscard]] bool load_whole_eeprom(DeviceHandle& handle, const std::string& file_name,
                                     WriteMode mode, Console& console);
// byte_count 0: the size comes from the two length bytes of the EEPROM header.
[[nodiscard]] bool save_whole_eeprom(DeviceHandle& handle, const std::string& file_name,
                                     std::uint32_t byte_count, Console& console);

}  // namespace kvo::app
