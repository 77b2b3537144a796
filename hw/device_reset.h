// SPDX-License-Identifier: MIT
// Reset of the local-bus bridge family through its control register.
#pragma once

#include "device_entry.h"
#include "status_code.h"

namespace kvo::hw {

enum class ResetVariant { A, B };  // A: control 0x6C with 0xE8; B: control 0x50 with 0x4C

StatusCode reset_local_bus_chip(DeviceEntry& entry, ResetVariant variant);
StatusCode device_reset_handler(DeviceList& list, const DeviceLocator& locator);

}  // namespace kvo::hw
