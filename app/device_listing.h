// The --list output: one tab-separated line per KVO device, a format scripts rely on.
#pragma once

#include "console.h"

namespace kvo::app {

// Prints the listed devices (or one line saying there is none); returns the exit code.
[[nodiscard]] int list_devices(Console& console);

}  // namespace kvo::app
