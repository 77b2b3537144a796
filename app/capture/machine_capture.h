// SPDX-License-Identifier: MIT
// Capture of the machine the program runs on as a machine file plus EEPROM images.
#pragma once

#include <string>

#include "console.h"

namespace kvo::app {

// Writes DIR/machine.toml and DIR/images/ for every function the platform shows, reading only;
// returns the exit code (0 when the capture is complete).
[[nodiscard]] int run_capture(const std::string& dir, Console& console);

}  // namespace kvo::app
