// SPDX-License-Identifier: MIT
// Parsing of the sysfs "resource" listings into memory BARs.
#include "linux/memory_bars.h"

#include "linux/function_files.h"
#include "linux/resource_listing.h"

namespace kvo::platform {

// Collects the physical ranges that the functions' memory BARs decode. read_memory_bars walks the
// function table and passes each position to parse_resource_listing, so the index in a MemoryBar
// is valid only for that same table. The listing's inclusive last address becomes an exclusive
// end.
std::vector<MemoryBar> parse_resource_listing(std::string_view text, const SysfsFunction& function,
                                              std::int32_t index) {
  std::vector<MemoryBar> bars;
  for (const ResourceLine& line : parse_bar_lines(text)) {
    if (!decoded_memory_line(line)) continue;
    const std::string file = "resource" + std::to_string(line.index);
    bars.push_back(
        {line.start, line.last + 1, index, line.index, file,
         function_label(function.bus, function.devfn) + " BAR " + std::to_string(line.index),
         function.name + " " + file});
  }
  return bars;
}

std::vector<MemoryBar> read_memory_bars(const SysfsFunctionTable& functions) {
  std::vector<MemoryBar> bars;
  const auto& listed = functions.functions();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // An unreadable listing comes back empty and adds no BARs, while the positions of the
    // functions after it stay the same.
    const std::string text = read_function_text(listed[i].dir_fd, "resource");
    for (MemoryBar& bar : parse_resource_listing(text, listed[i], static_cast<std::int32_t>(i))) {
      bars.push_back(std::move(bar));
    }
  }
  return bars;
}

}  // namespace kvo::platform
