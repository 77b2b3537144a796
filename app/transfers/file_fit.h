// SPDX-License-Identifier: MIT
// Whether a file to load fits the EEPROM the chip can address, decided before any write.
#pragma once

#include <cstddef>

#include "chip_type.h"
#include "console.h"
#include "device_locator.h"

namespace kvo::app {

// True when `length` bytes lie within the EEPROM the chip's protocol addresses; false, after
// its error line, when the load would run past it. Reads at most one value, writes nothing.
// The bytes the chip's EEPROM link can address for a transfer of `length` bytes (0: no limit
// known). Reads at most one value, writes nothing.
[[nodiscard]] std::size_t addressable_eeprom_bytes(DeviceHandle& handle, ChipType chip_type,
                                                   std::size_t length);

// The most bytes the chip's EEPROM link reaches by the catalogue alone, without an access
// (an SPI part may reach less: see addressable_eeprom_bytes).
[[nodiscard]] std::size_t catalogue_reach(DeviceHandle& handle);

[[nodiscard]] bool file_fits_eeprom(DeviceHandle& handle, ChipType chip_type, std::size_t length,
                                    Console& console);

}  // namespace kvo::app
