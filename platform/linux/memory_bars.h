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
  std::filesystem::path file;  // the resourceN file that maps it
  std::string label;           // "BB:SS.F BAR n", for warnings
};

// The memory BARs (lines 0 to 5 with the memory flag, assigned and enabled) of one listing.
[[nodiscard]] std::vector<MemoryBar> parse_resource_listing(std::string_view text,
                                                            const SysfsFunction& function);

// Every listed function's memory BARs.
[[nodiscard]] std::vector<MemoryBar> read_memory_bars(const std::vector<SysfsFunction>& functions);

}  // namespace kvo::platform
