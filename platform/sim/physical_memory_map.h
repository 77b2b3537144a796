// SPDX-License-Identifier: MIT
// The simulated machine's physical address space: firmware ROM, the ECAM window, the BARs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/acpi_tables.h"
#include "sim/pci_bus.h"

namespace kvo::sim {

class PhysicalMemoryMap {
 public:
  // `roms` in priority order; the ECAM window covers 256 buses from `ecam_base`.
  PhysicalMemoryMap(std::vector<RomRegion> roms, std::optional<std::uint64_t> ecam_base,
                    PciBus& bus);

  // Widths 1, 2 and 4; anything unmapped, or an access that runs past the end of what it
  // starts in, reads all ones and drops writes.
  [[nodiscard]] std::uint32_t read(std::uint64_t address, unsigned width);
  void write(std::uint64_t address, std::uint32_t value, unsigned width);

 private:
  [[nodiscard]] const RomRegion* rom_at(std::uint64_t address) const;
  [[nodiscard]] std::uint32_t rom_read(std::uint64_t address, unsigned width) const;
  [[nodiscard]] bool in_ecam(std::uint64_t address) const;
  // The function and register an ECAM address names; nullptr when absent or when the access
  // would cross a dword.
  [[nodiscard]] SimFunction* ecam_target(std::uint64_t address, unsigned width,
                                         std::uint16_t& offset) const;
  // The function whose register window holds the whole access.
  [[nodiscard]] SimFunction* register_target(std::uint64_t address, unsigned width,
                                             std::uint32_t& offset) const;

  std::vector<RomRegion> roms_;
  std::optional<std::uint64_t> ecam_base_;
  PciBus& bus_;
  // The functions that can decode a register space (a model and a memory BAR 0), in bus
  // order: every memory access that is not ROM or ECAM looks through these alone.
  std::vector<SimFunction*> decoders_;
};

}  // namespace kvo::sim
