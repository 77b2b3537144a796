// SPDX-License-Identifier: MIT
// Faults of single EEPROM values: reads that fail, writes that are lost, bits that stick.
#include "sim/models/eeprom_faults.h"

#include <algorithm>

namespace kvo::sim {

// Read and write faults are filed by value index, so a fault at one byte covers its whole value:
// with 4-byte values, offset 6 falls in value 1, bytes 4 to 7. Raising a size of 0 to 1 keeps
// value_of from dividing by zero.
EepromFaults::EepromFaults(const EepromDescription& desc, std::uint32_t value_bytes)
    : value_bytes_(std::max<std::uint32_t>(value_bytes, 1)) {
  for (const ReadFault& fault : desc.read_fails_at) {
    const auto [entry, added] =
        read_faults_.try_emplace(value_of(fault.offset), ReadCount{fault.after});
    // Two faults in one value: the earlier failure holds.
    if (!added) entry->second.good_reads = std::min(entry->second.good_reads, fault.after);
  }
  for (const std::uint32_t offset : desc.write_lost_at) lost_writes_.insert(value_of(offset));
  for (const StuckBits& stuck : desc.stuck_bits) {
    StuckBits& merged =
        stuck_.try_emplace(stuck.offset, StuckBits{stuck.offset, 0, 0}).first->second;
    // Where masks overlap the later entry wins: mask 0x03 with value 0x02 after mask 0x01 with
    // value 0x01 leaves value 0x02 and mask 0x03.
    merged.value = static_cast<std::uint8_t>((merged.value & ~stuck.mask) | stuck.value);
    merged.mask |= stuck.mask;
  }
}

bool EepromFaults::read_fails(std::uint32_t address) {
  if (address % value_bytes_ != 0) return false;
  const auto found = read_faults_.find(value_of(address));
  if (found == read_faults_.end()) return false;
  ReadCount& count = found->second;
  // The count stops at good_reads, so the failure is permanent: 2 gives two good reads, 0 fails
  // the first.
  if (count.reads < count.good_reads) {
    ++count.reads;
    return false;
  }
  return true;
}

bool EepromFaults::write_lost(std::uint32_t address) const {
  return lost_writes_.contains(value_of(address));
}

std::uint8_t EepromFaults::with_stuck_bits(std::uint32_t address, std::uint8_t byte) const {
  const auto found = stuck_.find(address);
  if (found == stuck_.end()) return byte;
  return static_cast<std::uint8_t>((byte & ~found->second.mask) | found->second.value);
}

}  // namespace kvo::sim
