// SPDX-License-Identifier: MIT
// Reading the kernel's firmware memory map for the ranges /dev/mem may be read in.
#include "linux/firmware_memory.h"

#include <string>

#include "linux/function_files.h"

namespace kvo::platform {
namespace {

bool is_acpi_type(const std::string& type) {
  return type == "ACPI Tables" || type == "ACPI Non-volatile Storage";
}

constexpr std::size_t MEMMAP_FILE_LIMIT = 256;  // "0x00000000bffdf000\n", "ACPI Tables\n"

std::string first_line(const std::filesystem::path& file) {
  const std::string text = read_small_file(file, MEMMAP_FILE_LIMIT);
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::vector<AddressRange> firmware_memory(const std::filesystem::path& memmap_dir) {
  std::vector<AddressRange> ranges{LEGACY_BIOS_MEMORY};
  std::error_code error;
  for (std::filesystem::directory_iterator it(memmap_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (!is_acpi_type(first_line(it->path() / "type"))) continue;
    try {
      const std::uint64_t start = std::stoull(first_line(it->path() / "start"), nullptr, 16);
      const std::uint64_t last = std::stoull(first_line(it->path() / "end"), nullptr, 16);
      if (last >= start && last != UINT64_MAX) ranges.push_back({start, last + 1});
    } catch (const std::exception&) {
      continue;  // an entry that does not parse is not used
    }
  }
  return ranges;
}

}  // namespace kvo::platform
