// SPDX-License-Identifier: MIT
// One function's configuration space: storage with read-only and write-one-to-clear bits.
#include "sim/config_space.h"

namespace kvo::sim {

// Keeps each configuration dword beside its initial value and two write masks. define() sets all
// four and takes the write-one-to-clear bits out of the writable mask, so no bit follows both
// rules in write().
void ConfigSpace::define(std::uint16_t offset, std::uint32_t initial, std::uint32_t writable,
                         std::uint32_t write_one_clears) {
  Dword& dword = dwords_[index(offset)];
  dword.value = initial;
  dword.initial = initial;
  dword.writable = writable & ~write_one_clears;
  dword.write_one_clears = write_one_clears;
}

std::uint32_t ConfigSpace::read(std::uint16_t offset) const {
  return dwords_[index(offset)].value;
}

void ConfigSpace::write(std::uint16_t offset, std::uint32_t value, std::uint32_t byte_mask) {
  Dword& dword = dwords_[index(offset)];
  const std::uint32_t changed = dword.writable & byte_mask;
  const std::uint32_t cleared = dword.write_one_clears & byte_mask & value;
  // Writing 0 to a write-one-to-clear bit keeps it: value 0x0F, writable 0x03, clearing 0x0C and a
  // write of 0x05 give 0x09.
  dword.value = ((dword.value & ~changed) | (value & changed)) & ~cleared;
}

void ConfigSpace::restore(std::uint16_t offset) {
  Dword& dword = dwords_[index(offset)];
  dword.value = dword.initial;
}

}  // namespace kvo::sim
