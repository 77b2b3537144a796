// SPDX-License-Identifier: MIT
// Dword register storage of a model.
#include "sim/models/register_file.h"

namespace kvo::sim {

// Holds start values and live values in two maps keyed by offset with the low two bits cleared, so
// 0x262 names the dword at 0x260. Writes change the live map only, which leaves the start values
// for a reset.
RegisterFile::RegisterFile(std::map<std::uint32_t, std::uint32_t> initial) {
  // The map iterates in ascending order, so of two offsets in one dword the higher one wins.
  for (const auto& [offset, value] : initial) initial_[offset & ~3u] = value;
  values_ = initial_;
}

std::uint32_t RegisterFile::get(std::uint32_t offset) const {
  const auto it = values_.find(offset & ~3u);
  return it == values_.end() ? 0 : it->second;
}

void RegisterFile::set(std::uint32_t offset, std::uint32_t value) {
  values_[offset & ~3u] = value;
}

std::uint32_t RegisterFile::initial(std::uint32_t offset) const {
  const auto it = initial_.find(offset & ~3u);
  return it == initial_.end() ? 0 : it->second;
}

}  // namespace kvo::sim
