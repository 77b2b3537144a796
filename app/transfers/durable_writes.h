// SPDX-License-Identifier: MIT
// Making what a load wrote durable before the load says Ok.
#pragma once

#include "console.h"

namespace kvo::app {

// True when the machine keeps every completed write (the simulated machine writes its
// EEPROM images back here); false when it cannot, after `lead` and the machine's own lines.
[[nodiscard]] bool make_writes_durable(Console& console, const char* lead = "");

}  // namespace kvo::app
