// Choosing the device: the numbered list and prompt, or the -d number.
#pragma once

#include <cstdint>

#include "console.h"
#include "device_locator.h"

namespace kvo::app {

inline constexpr int DEVICE_SEARCH_LIMIT = 30;

// -1: the operator cancelled; 0: no device selected; positive: `locator` holds the device.
[[nodiscard]] std::int8_t select_device(DeviceLocator& locator, std::int8_t device_number,
                                        Console& console);

}  // namespace kvo::app
