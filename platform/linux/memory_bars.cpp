// Parsing of the sysfs "resource" listings into memory BARs.
#include "linux/memory_bars.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kvo::platform {
namespace {

constexpr unsigned BAR_LINES = 6;  // lines 0-5 are the BARs; ROM and bridge windows follow

// Resource flag bits of the kernel's listing.
constexpr std::uint64_t RESOURCE_MEM = 0x00000200;       // memory space
constexpr std::uint64_t RESOURCE_DISABLED = 0x10000000;  // not decoded
constexpr std::uint64_t RESOURCE_UNSET = 0x20000000;     // no address assigned

}  // namespace

std::vector<MemoryBar> parse_resource_listing(std::string_view text,
                                              const SysfsFunction& function) {
  std::vector<MemoryBar> bars;
  std::istringstream lines{std::string(text)};
  std::string line;
  for (unsigned index = 0; index < BAR_LINES && std::getline(lines, line); ++index) {
    std::uint64_t start = 0, last = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &start, &last, &flags) != 3) {
      continue;
    }
    if ((flags & RESOURCE_MEM) == 0 || (flags & (RESOURCE_DISABLED | RESOURCE_UNSET)) != 0) {
      continue;
    }
    if (start == 0 || last < start || last == UINT64_MAX) continue;
    bars.push_back(
        {start, last + 1, function.dir / ("resource" + std::to_string(index)),
         function_label(function.bus, function.devfn) + " BAR " + std::to_string(index)});
  }
  return bars;
}

std::vector<MemoryBar> read_memory_bars(const std::vector<SysfsFunction>& functions) {
  std::vector<MemoryBar> bars;
  for (const SysfsFunction& function : functions) {
    std::ifstream in(function.dir / "resource");
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    for (MemoryBar& bar : parse_resource_listing(text.str(), function)) {
      bars.push_back(std::move(bar));
    }
  }
  return bars;
}

}  // namespace kvo::platform
