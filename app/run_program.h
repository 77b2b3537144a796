// SPDX-License-Identifier: MIT
// The program's outermost sequence: options, selection, presence check, transfer, exit code.
#pragma once

#include <string>
#include <vector>

#include "console.h"

namespace kvo::app {

// Runs the whole program in-process; returns the exit code (0 to 6).
[[nodiscard]] int run_program(const std::vector<std::string>& args, Console& console);

}  // namespace kvo::app
