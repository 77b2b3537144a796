// Parsing of the sysfs "resource" listings into memory BARs.
#include "linux/memory_bars.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "linux/function_files.h"

namespace kvo::platform {
namespace {

constexpr unsigned BAR_LINES = 6;  // lines 0-5 are the BARs; ROM and bridge windows follow

// Resource flag bits of the kernel's listing.
constexpr std::uint64_t RESOURCE_MEM = 0x00000200;       // memory space
constexpr std::uint64_t RESOURCE_DISABLED = 0x10000000;  // not decoded
constexpr std::uint64_t RESOURCE_UNSET = 0x20000000;     // no address assigned

}  // namespace

std::vector<MemoryBar> parse_resource_listing(std::string_view text, const SysfsFunction& function,
                                              std::int32_t index) {
  std::vector<MemoryBar> bars;
  std::istringstream lines{std::string(text)};
  std::string line;
  for (unsigned line_index = 0; line_index < BAR_LINES && std::getline(lines, line); ++line_index) {
    std::uint64_t start = 0, last = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &start, &last, &flags) != 3) {
      continue;
    }
    if ((flags & RESOURCE_MEM) == 0 || (flags & (RESOURCE_DISABLED | RESOURCE_UNSET)) != 0) {
      continue;
    }
    if (start == 0 || last < start || last == UINT64_MAX) continue;
    const std::string file = "resource" + std::to_string(line_index);
    bars.push_back(
        {start, last + 1, index, file,
         function_label(function.bus, function.devfn) + " BAR " + std::to_string(line_index),
         function.name + " " + file});
  }
  return bars;
}

std::vector<MemoryBar> read_memory_bars(const SysfsFunctionTable& functions) {
  std::vector<MemoryBar> bars;
  const auto& listed = functions.functions();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string text = read_function_text(listed[i].dir_fd, "resource");
    for (MemoryBar& bar : parse_resource_listing(text, listed[i], static_cast<std::int32_t>(i))) {
      bars.push_back(std::move(bar));
    }
  }
  return bars;
}

}  // namespace kvo::platform
