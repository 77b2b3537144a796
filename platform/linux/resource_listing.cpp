// SPDX-License-Identifier: MIT
// Parsing of the sysfs "resource" file's lines.
#include "linux/resource_listing.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

namespace kvo::platform {

std::vector<ResourceLine> parse_bar_lines(std::string_view listing) {
  std::vector<ResourceLine> parsed;
  std::istringstream lines{std::string(listing)};
  std::string text;
  for (unsigned index = 0; index < RESOURCE_BAR_LINES && std::getline(lines, text); ++index) {
    ResourceLine line;
    line.index = index;
    // A range whose end wraps past 2^64 lists nothing a BAR can be: it would have size 0.
    if (std::sscanf(text.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &line.start, &line.last,
                    &line.flags) == 3 &&
        line.last != UINT64_MAX) {
      parsed.push_back(line);
    }
  }
  return parsed;
}

bool decoded_memory_line(const ResourceLine& line) {
  if ((line.flags & RESOURCE_MEM) == 0 ||
      (line.flags & (RESOURCE_DISABLED | RESOURCE_UNSET)) != 0) {
    return false;
  }
  return line.start != 0 && line.last >= line.start && line.last != UINT64_MAX;
}

}  // namespace kvo::platform
