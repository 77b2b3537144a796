// SPDX-License-Identifier: MIT
// Choosing the device: the numbered list and prompt, or the -d number.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "console.h"
#include "device_locator.h"
#include "options.h"

namespace kvo::app {

// A KVO device the selection lists, numbered from 1 in listing order.
struct ListedDevice {
  int number;
  DeviceLocator locator;
  std::uint32_t chip_type;
  std::uint8_t chip_revision;
};

// Calls `visit` with each listed device in order until it returns false. Every function of
// the device list is examined, however many there are.
void for_each_listed_device(const std::function<bool(const ListedDevice&)>& visit);

// -1: the operator cancelled; 0: no device selected; positive: `locator` holds the device.
[[nodiscard]] std::int8_t select_device(DeviceLocator& locator, std::int64_t device_number,
                                        Console& console);

// The listed device at the bus address, without printing: 0 when none is listed there.
[[nodiscard]] std::int8_t select_device_at(DeviceLocator& locator, const BusAddress& address);

}  // namespace kvo::app
