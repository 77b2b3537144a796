// SPDX-License-Identifier: MIT
// Parsing of the sysfs "resource" listings into the BARs the platform reports.
#include "linux/bar_resources.h"

#include <algorithm>
#include <optional>
#include <string>

#include "linux/function_files.h"
#include "linux/resource_listing.h"

namespace kvo::platform {
namespace {

// Turns a function's sysfs resource listing into BAR records, for two different uses. The scan
// runs from read_pci_functions through parse_bar_resources to bar_of and keeps a BAR that is
// listed but not decoded, with address 0. listed_memory_bar instead picks one line by its index
// and fills in a decoded memory range or nothing. The last address in a listing is inclusive, so
// 0xf7000000 to 0xf7003fff gives a size of 0x4000.
std::optional<BarResource> bar_of(const ResourceLine& line) {
  if ((line.flags & (RESOURCE_IO | RESOURCE_MEM)) == 0) return std::nullopt;
  // With an inclusive last address, a line of zeros would otherwise come out as a one-byte BAR at
  // 0, and a last below start would wrap the size.
  if (line.last < line.start || (line.start == 0 && line.last == 0)) return std::nullopt;
  BarResource bar;
  bar.index = static_cast<std::uint8_t>(line.index);
  if ((line.flags & RESOURCE_IO) != 0) {
    bar.space = BarSpace::io;
  } else {
    bar.space = (line.flags & RESOURCE_MEM_64) != 0 ? BarSpace::memory64 : BarSpace::memory32;
    bar.prefetchable = (line.flags & RESOURCE_PREFETCH) != 0;
  }
  bar.size = line.last - line.start + 1;
  // Not assigned, or assigned but not decoded: the function answers at no address.
  bar.address = (line.flags & (RESOURCE_UNSET | RESOURCE_DISABLED)) != 0 ? 0 : line.start;
  return bar;
}

}  // namespace

std::vector<BarResource> parse_bar_resources(std::string_view listing) {
  std::vector<BarResource> bars;
  unsigned upper_half = RESOURCE_BAR_LINES;  // the line a 64-bit BAR's upper dword takes
  for (const ResourceLine& line : parse_bar_lines(listing)) {
    if (line.index == upper_half) continue;  // it lists nothing of its own
    const std::optional<BarResource> bar = bar_of(line);
    if (!bar) continue;
    bars.push_back(*bar);
    if (bar->space == BarSpace::memory64) upper_half = line.index + 1;
  }
  return bars;
}

BarResource listed_memory_bar(std::string_view listing, unsigned index) {
  BarResource bar;
  bar.index = static_cast<std::uint8_t>(index);
  for (const ResourceLine& line : parse_bar_lines(listing)) {
    if (line.index != index || !decoded_memory_line(line)) continue;
    bar.space = (line.flags & RESOURCE_MEM_64) != 0 ? BarSpace::memory64 : BarSpace::memory32;
    bar.prefetchable = (line.flags & RESOURCE_PREFETCH) != 0;
    bar.address = line.start;
    bar.size = line.last - line.start + 1;
  }
  return bar;
}

std::vector<PciFunction> read_pci_functions(const SysfsFunctionTable& table) {
  std::vector<PciFunction> functions;
  for (const SysfsFunction& function : table.functions()) {
    functions.push_back({function.bus, function.devfn,
                         parse_bar_resources(read_function_text(function.dir_fd, "resource"))});
  }
  std::sort(functions.begin(), functions.end(), [](const PciFunction& a, const PciFunction& b) {
    // The bus sits above the 8 bits of devfn: bus 1, devfn 8 gives 0x108 and sorts after bus 0,
    // devfn 0xff.
    return (a.bus << 8 | a.devfn) < (b.bus << 8 | b.devfn);
  });
  return functions;
}

}  // namespace kvo::platform
