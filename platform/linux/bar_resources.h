// SPDX-License-Identifier: MIT
// The BARs of each function as the kernel lists them in its "resource" file.
#pragma once

#include <string_view>
#include <vector>

#include "linux/sysfs_functions.h"
#include "platform.h"

namespace kvo::platform {

// The implemented BARs (lines 0 to 5 that list a memory or I/O range) of one listing.
[[nodiscard]] std::vector<BarResource> parse_bar_resources(std::string_view listing);

// BAR `index` of one listing as the chip's register window: the range of a decoded memory
// line (see decoded_memory_line); `address` 0 for any other line, or none.
[[nodiscard]] BarResource listed_memory_bar(std::string_view listing, unsigned index);

// Every listed domain-0 function with its BARs, in bus and devfn order; a function whose
// resource file cannot be read shows no BARs.
[[nodiscard]] std::vector<PciFunction> read_pci_functions(const SysfsFunctionTable& table);

}  // namespace kvo::platform
