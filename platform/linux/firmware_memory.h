// SPDX-License-Identifier: MIT
// The physical memory the firmware keeps for itself and the tables search may read: the BIOS
// area below 1 MiB and the ACPI regions of the kernel's firmware memory map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kvo::platform {

// A range of physical addresses, first to one past the last.
struct AddressRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  [[nodiscard]] bool holds(std::uint64_t address) const {
    return address >= start && address < end;
  }
};

inline constexpr AddressRange LEGACY_BIOS_MEMORY{0, 0x100000};  // real-mode memory and ROMs

// LEGACY_BIOS_MEMORY and every "ACPI Tables" or "ACPI Non-volatile Storage" entry of
// `memmap_dir` (<sysfs>/firmware/memmap: one directory per entry with start, end and type).
[[nodiscard]] std::vector<AddressRange> firmware_memory(const std::filesystem::path& memmap_dir);

}  // namespace kvo::platform
