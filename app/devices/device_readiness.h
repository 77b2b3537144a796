// SPDX-License-Identifier: MIT
// What must hold before anything is written to the selected chip: its registers can be
// reached, and what the user should know about it has been said.
#pragma once

#include "console.h"
#include "device_locator.h"

namespace kvo::app {

// Prints what the platform says about the function (a kernel driver bound to it). For a chip
// whose registers sit behind a memory BAR, reads one register and, when that cannot be done,
// prints why (memory decoding off, or the platform's reasons) and gives false; for one whose
// EEPROM controller sits in configuration space, gives false, saying why, when configuration
// writes cannot reach it. Only reads.
[[nodiscard]] bool chip_ready_for_transfer(DeviceHandle& handle, Console& console);

// For a chip whose EEPROM is reached through configuration registers: false, saying so, when
// the function's configuration space ends before the last of them (only reads).
[[nodiscard]] bool eeprom_config_registers_present(DeviceHandle& handle, Console& console);

}  // namespace kvo::app
