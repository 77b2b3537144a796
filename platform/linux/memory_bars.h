// SPDX-License-Identifier: MIT
// The memory BARs that the kernel lists in each function's "resource" file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "linux/sysfs_functions.h"

namespace kvo::platform {

struct MemoryBar {
  std::uint64_t start = 0;     // first physical address
  std::uint64_t end = 0;       // one past the last
  std::int32_t function = -1;  // index in the function table
  unsigned bar = 0;            // the BAR's index, its line in the listing
  std::string file;            // "resourceN", the file in the function's directory that maps it
  std::string label;           // "BB:SS.F BAR n", for warnings
  std::string route;           // "0000:BB:SS.F resourceN", for the trace
};

// The memory BARs (lines 0 to 5 with the memory flag, assigned and enabled) of one listing.
[[nodiscard]] std::vector<MemoryBar> parse_resource_listing(std::string_view text,
                                                            const SysfsFunction& function,
                                                            std::int32_t index);

// Every listed function's memory BARs.
[[nodiscard]] std::vector<MemoryBar> read_memory_bars(const SysfsFunctionTable& functions);

}  // namespace kvo::platform
