// The chip EEPROM layout table and the choice of transfer procedure.
#pragma once

#include "console.h"
#include "device_locator.h"
#include "options.h"

namespace kvo::app {

// Runs the load or save the options ask for; prints its own messages.
[[nodiscard]] bool run_eeprom_operation(DeviceHandle& handle, const ProgramOptions& options,
                                        Console& console);

}  // namespace kvo::app
