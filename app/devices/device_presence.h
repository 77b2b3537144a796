// SPDX-License-Identifier: MIT
// Whether the selected function is still the device the scan found, before a result is told.
#pragma once

#include "console.h"
#include "device_locator.h"

namespace kvo::app {

// False, after `lead` and the platform's error line, when the function behind `handle` is
// gone or is another device now (pulled out during the transfer): what was read from it
// means nothing.
[[nodiscard]] bool device_still_present(const DeviceHandle& handle, Console& console,
                                        const char* lead = "");

}  // namespace kvo::app
