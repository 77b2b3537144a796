// SPDX-License-Identifier: MIT
// Faults of single EEPROM values: reads that fail, writes that are lost, bits that stick.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "sim/machine_description.h"

namespace kvo::sim {

// The faults the machine file gives for one part, by value: a value is `value_bytes` bytes
// at a multiple of that size (the unit one read or write of the part's protocol moves).
// Addresses given here lie inside the part.
class EepromFaults {
 public:
  EepromFaults(const EepromDescription& desc, std::uint32_t value_bytes);

  // Called with the address of every byte a read takes from the array: the first byte of a
  // value counts one read of it and decides whether that read fails; the others give false.
  [[nodiscard]] bool read_fails(std::uint32_t address);
  [[nodiscard]] bool write_lost(std::uint32_t address) const;
  // The byte as it reads (or lands) with its stuck bits.
  [[nodiscard]] std::uint8_t with_stuck_bits(std::uint32_t address, std::uint8_t byte) const;

 private:
  [[nodiscard]] std::uint32_t value_of(std::uint32_t address) const {
    return address / value_bytes_;
  }
  std::uint32_t value_bytes_;
  struct ReadCount {
    std::uint64_t good_reads;  // reads that succeed before they fail
    std::uint64_t reads = 0;
  };
  std::map<std::uint32_t, ReadCount> read_faults_;  // by value index
  std::set<std::uint32_t> lost_writes_;             // value indexes
  std::map<std::uint32_t, StuckBits> stuck_;        // by byte address
};

}  // namespace kvo::sim
