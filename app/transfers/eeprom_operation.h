// SPDX-License-Identifier: MIT
// The chip EEPROM layout table and the choice of transfer procedure.
#pragma once

#include "console.h"
#include "device_locator.h"
#include "options.h"
#include "transfer_report.h"

namespace kvo::app {

// False, after its error line, when a save of this chip (or a load's backup) could not hold the
// extra byte count in its 16-bit byte count (a command-line error).
[[nodiscard]] bool extra_byte_count_fits(DeviceHandle& handle, const ProgramOptions& options,
                                         Console& console);

// True, after its line, when the chip has no transfer (not a KVO chip, or one whose EEPROM the
// program does not move): it is refused before anything reaches it. Finding out reads nothing.
[[nodiscard]] bool transfer_refused(DeviceHandle& handle, Console& console);

// Runs the load, save or verify the options ask for; prints its own messages.
[[nodiscard]] TransferOutcome run_eeprom_operation(DeviceHandle& handle,
                                                   const ProgramOptions& options, Console& console);

}  // namespace kvo::app
