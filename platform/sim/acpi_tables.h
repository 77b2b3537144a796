// SPDX-License-Identifier: MIT
// The ACPI structures the simulated firmware leaves in memory: root pointer, RSDT, XSDT, MCFG.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine_description.h"

namespace kvo::sim {

// Read-only bytes at a physical address.
struct RomRegion {
  std::uint64_t base = 0;
  std::vector<std::uint8_t> bytes;
  [[nodiscard]] bool contains(std::uint64_t address) const {
    return address >= base && address - base < bytes.size();
  }
};

struct AddressRange {
  std::uint64_t start;
  std::uint64_t end;  // exclusive
};

inline constexpr std::uint64_t BIOS_AREA_START = 0xE0000;
inline constexpr std::uint64_t BIOS_AREA_END = 0x100000;
inline constexpr std::uint64_t ECAM_WINDOW_SIZE = 256ull << 20;  // 256 buses of 1 MiB

// The root pointer at `acpi.rsdp` and, somewhere below 4 GiB that none of `avoid` covers, the
// tables it leads to. Throws std::runtime_error when no place is free.
[[nodiscard]] std::vector<RomRegion> build_acpi_regions(const AcpiDescription& acpi,
                                                        const std::vector<AddressRange>& avoid);

}  // namespace kvo::sim
