// SPDX-License-Identifier: MIT
// The lines of a function's sysfs "resource" file: one range and its flags per line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kvo::platform {

constexpr unsigned RESOURCE_BAR_LINES = 6;  // lines 0-5 are the BARs; ROM and bridge windows follow

// Resource flag bits of the kernel's listing.
constexpr std::uint64_t RESOURCE_IO = 0x00000100;        // I/O space
constexpr std::uint64_t RESOURCE_MEM = 0x00000200;       // memory space
constexpr std::uint64_t RESOURCE_PREFETCH = 0x00002000;  // prefetchable memory
constexpr std::uint64_t RESOURCE_MEM_64 = 0x00100000;    // 64-bit memory BAR
constexpr std::uint64_t RESOURCE_DISABLED = 0x10000000;  // not decoded
constexpr std::uint64_t RESOURCE_UNSET = 0x20000000;     // no address assigned

struct ResourceLine {
  unsigned index = 0;  // the line's number: BAR n for n below RESOURCE_BAR_LINES
  std::uint64_t start = 0;
  std::uint64_t last = 0;
  std::uint64_t flags = 0;
};

// The BAR lines (0 to 5) of a listing that hold three numbers and a range whose end does not
// wrap past 2^64; others are left out.
[[nodiscard]] std::vector<ResourceLine> parse_bar_lines(std::string_view listing);

// True for a line that lists a memory range the device decodes: the memory flag, neither
// DISABLED nor UNSET, a non-zero start and an end that fits below 2^64.
[[nodiscard]] bool decoded_memory_line(const ResourceLine& line);

}  // namespace kvo::platform
