// SPDX-License-Identifier: MIT
// The --list output: one tab-separated line per KVO device, or one JSON document; formats
// scripts rely on.
#pragma once

#include "console.h"

namespace kvo::app {

// Prints the listed devices on `console`, as the table or (json) as one JSON array; says on
// `diagnostics` when there is none. Returns the exit code.
[[nodiscard]] int list_devices(Console& console, Console& diagnostics, bool json);

}  // namespace kvo::app
