// SPDX-License-Identifier: MIT
// Dword register storage of a model and the split of 1-, 2- and 4-byte accesses into dwords.
#pragma once

#include <cstdint>
#include <map>

namespace kvo::sim {

// Plain dword storage at dword-aligned offsets; unlisted dwords start at 0.
class RegisterFile {
 public:
  explicit RegisterFile(std::map<std::uint32_t, std::uint32_t> initial = {});
  [[nodiscard]] std::uint32_t get(std::uint32_t offset) const;
  void set(std::uint32_t offset, std::uint32_t value);
  [[nodiscard]] std::uint32_t initial(std::uint32_t offset) const;
  // Every dword back to its initial value.
  void reset() { values_ = initial_; }

 private:
  std::map<std::uint32_t, std::uint32_t> initial_;
  std::map<std::uint32_t, std::uint32_t> values_;
};

// Access widths other than 1 and 2 are taken as 4.
[[nodiscard]] inline unsigned access_width(unsigned width) {
  return width == 1 || width == 2 ? width : 4;
}

// Reads `width` bytes at any byte offset with one read of each dword it touches (so a read
// with side effects happens once per dword).
template <class ReadDword>
std::uint32_t read_lanes(std::uint32_t offset, unsigned width, ReadDword&& read_dword) {
  width = access_width(width);
  if (width == 4 && (offset & 3) == 0) return read_dword(offset);  // the common case
  std::uint32_t result = 0;
  const std::uint32_t first = offset & ~3u;
  const std::uint32_t last = (offset + width - 1) & ~3u;
  for (std::uint32_t dword = first;; dword += 4) {
    const std::uint32_t value = read_dword(dword);
    for (unsigned i = 0; i < width; ++i) {
      const std::uint32_t byte = offset + i;
      if ((byte & ~3u) == dword) result |= (value >> 8 * (byte & 3) & 0xFF) << 8 * i;
    }
    if (dword == last) break;
  }
  return result;
}

// Writes `width` bytes at any byte offset as one write of each dword it touches, the other
// bytes of that dword taken from `peek_dword` (a read without side effects).
template <class PeekDword, class WriteDword>
void write_lanes(std::uint32_t offset, std::uint32_t value, unsigned width, PeekDword&& peek_dword,
                 WriteDword&& write_dword) {
  width = access_width(width);
  if (width == 4 && (offset & 3) == 0) return write_dword(offset, value);  // the common case
  const std::uint32_t first = offset & ~3u;
  const std::uint32_t last = (offset + width - 1) & ~3u;
  for (std::uint32_t dword = first;; dword += 4) {
    std::uint32_t merged = peek_dword(dword);
    for (unsigned i = 0; i < width; ++i) {
      const std::uint32_t byte = offset + i;
      if ((byte & ~3u) != dword) continue;
      const unsigned shift = 8 * (byte & 3);
      merged = (merged & ~(0xFFu << shift)) | ((value >> 8 * i & 0xFF) << shift);
    }
    write_dword(dword, merged);
    if (dword == last) break;
  }
}

}  // namespace kvo::sim
