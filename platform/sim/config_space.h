// SPDX-License-Identifier: MIT
// One function's 4096-byte configuration space: storage with read-only and write-one-to-clear bits.
#pragma once

#include <array>
#include <cstdint>

namespace kvo::sim {

inline constexpr std::uint16_t CONFIG_SPACE_SIZE = 0x1000;

class ConfigSpace {
 public:
  // Every dword starts as plain storage holding 0.
  ConfigSpace() = default;

  // Sets a dword's initial value and which of its bits a write changes (`writable`) or clears
  // when written as 1 (`write_one_clears`).
  void define(std::uint16_t offset, std::uint32_t initial, std::uint32_t writable,
              std::uint32_t write_one_clears = 0);

  // `offset` is a byte offset; its low two bits are ignored.
  [[nodiscard]] std::uint32_t read(std::uint16_t offset) const;
  // Only the bytes selected by `byte_mask` (0xFF per byte) take part in the write.
  void write(std::uint16_t offset, std::uint32_t value, std::uint32_t byte_mask = 0xFFFFFFFF);
  // Puts a dword back to its initial value.
  void restore(std::uint16_t offset);

 private:
  struct Dword {
    std::uint32_t value = 0;
    std::uint32_t initial = 0;
    std::uint32_t writable = 0xFFFFFFFF;
    std::uint32_t write_one_clears = 0;
  };
  [[nodiscard]] static std::size_t index(std::uint16_t offset) {
    return (offset % CONFIG_SPACE_SIZE) / 4;
  }
  std::array<Dword, CONFIG_SPACE_SIZE / 4> dwords_{};
};

}  // namespace kvo::sim
