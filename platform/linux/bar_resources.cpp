// Parsing of the sysfs "resource" listings into the BARs the platform reports.
#include "linux/bar_resources.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "linux/function_files.h"

namespace kvo::platform {
namespace {

constexpr unsigned BAR_LINES = 6;  // lines 0-5 are the BARs; ROM and bridge windows follow

// Resource flag bits of the kernel's listing.
constexpr std::uint64_t RESOURCE_IO = 0x00000100;        // I/O space
constexpr std::uint64_t RESOURCE_MEM = 0x00000200;       // memory space
constexpr std::uint64_t RESOURCE_PREFETCH = 0x00002000;  // prefetchable memory
constexpr std::uint64_t RESOURCE_MEM_64 = 0x00100000;    // 64-bit memory BAR
constexpr std::uint64_t RESOURCE_UNSET = 0x20000000;     // no address assigned

struct ResourceLine {
  std::uint64_t start = 0;
  std::uint64_t last = 0;
  std::uint64_t flags = 0;
};

std::optional<BarResource> bar_of(const ResourceLine& line, unsigned index) {
  if ((line.flags & (RESOURCE_IO | RESOURCE_MEM)) == 0) return std::nullopt;
  if (line.last < line.start || (line.start == 0 && line.last == 0)) return std::nullopt;
  BarResource bar;
  bar.index = static_cast<std::uint8_t>(index);
  if ((line.flags & RESOURCE_IO) != 0) {
    bar.space = BarSpace::io;
  } else {
    bar.space = (line.flags & RESOURCE_MEM_64) != 0 ? BarSpace::memory64 : BarSpace::memory32;
    bar.prefetchable = (line.flags & RESOURCE_PREFETCH) != 0;
  }
  bar.size = line.last - line.start + 1;
  bar.address = (line.flags & RESOURCE_UNSET) != 0 ? 0 : line.start;
  return bar;
}

}  // namespace

std::vector<BarResource> parse_bar_resources(std::string_view listing) {
  std::vector<BarResource> bars;
  std::istringstream lines{std::string(listing)};
  std::string text;
  for (unsigned index = 0; index < BAR_LINES && std::getline(lines, text); ++index) {
    ResourceLine line;
    if (std::sscanf(text.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &line.start, &line.last,
                    &line.flags) != 3) {
      continue;
    }
    const std::optional<BarResource> bar = bar_of(line, index);
    if (!bar) continue;
    bars.push_back(*bar);
    if (bar->space == BarSpace::memory64) {  // the upper half's line lists nothing of its own
      std::getline(lines, text);
      ++index;
    }
  }
  return bars;
}

std::vector<PciFunction> read_pci_functions(const SysfsFunctionTable& table) {
  std::vector<PciFunction> functions;
  for (const SysfsFunction& function : table.functions()) {
    functions.push_back({function.bus, function.devfn,
                         parse_bar_resources(read_function_text(function.dir_fd, "resource"))});
  }
  std::sort(functions.begin(), functions.end(), [](const PciFunction& a, const PciFunction& b) {
    return (a.bus << 8 | a.devfn) < (b.bus << 8 | b.devfn);
  });
  return functions;
}

}  // namespace kvo::platform
