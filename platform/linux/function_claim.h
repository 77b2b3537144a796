// SPDX-License-Identifier: MIT
// A run's claim on a PCI function: an exclusive lock on the function's sysfs config file.
#pragma once

#include <cstdint>
#include <memory>

#include "linux/sysfs_functions.h"
#include "platform.h"

namespace kvo::platform {

// nullptr when another run holds the function; a function the table does not list gives a
// claim that holds nothing (there is nothing to drive).
[[nodiscard]] std::unique_ptr<DeviceClaim> claim_sysfs_function(const SysfsFunctionTable& table,
                                                                std::uint8_t bus,
                                                                std::uint8_t devfn);

}  // namespace kvo::platform
