// SPDX-License-Identifier: MIT
// The one in-process service: its device list, start, release and reset.
#pragma once

#include "device_entry.h"

namespace kvo::service {

// The service's device list (empty until the first start).
[[nodiscard]] DeviceList& device_list();
[[nodiscard]] bool service_started();
// Runs the bus scan; true when it added at least one function.
[[nodiscard]] bool start_service();
// Frees every entry and leaves the list empty.
void release_service();
// Everything back to the state at program start (list, ECAM window base); for tests.
void reset_service();

}  // namespace kvo::service
