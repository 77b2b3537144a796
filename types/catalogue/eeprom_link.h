// SPDX-License-Identifier: MIT
// What describes an EEPROM link: where its registers are, its pins, the part behind it (size,
// address width, page) and how 32-bit values lie in that part. The rows are in chip_catalogue.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kvo {

// How the service talks to the chip's serial EEPROM. Its values are listed with the link rows
// in chip_catalogue.h, one per protocol table of the EEPROM engine.
enum class EepromProtocol : int;

// Where the link's registers are reached.
enum class LinkSpace {
  none,
  configuration,  // the function's own configuration space
  config_window,  // index/data window in configuration space (registers 0x1000..0x1064)
  switch_space,   // BAR 0 of the switch group's head, offsets taken as they are
  local_space,    // the chip's own BAR 0, offsets 0..0x1FF
};

// The word order of the links that move 16-bit words. Every link shows a 32-bit value at byte
// offset N (a multiple of 4) as the 16-bit value at N in bits 15:0 and the one at N + 2 in
// bits 31:16; this says which of the two the lower-addressed word of the part holds.
enum class WordOrder {
  low_half_first,   // bits 15:0 at the lower address (byte links: the low byte first)
  high_half_first,  // bits 31:16 at the lower address
};

// The 16-bit value at `offset` within the 32-bit value that holds it.
[[nodiscard]] constexpr std::uint16_t half_of(std::uint32_t dword, std::uint16_t offset) {
  return static_cast<std::uint16_t>((offset & 3) == 2 ? dword >> 16 : dword);
}

// The 32-bit value with the 16-bit value at `offset` replaced.
[[nodiscard]] constexpr std::uint32_t with_half(std::uint32_t dword, std::uint16_t offset,
                                                std::uint16_t value) {
  return (offset & 3) == 2 ? (dword & 0x0000FFFFu) | (std::uint32_t{value} << 16)
                           : (dword & 0xFFFF0000u) | value;
}

// The 32-bit value of the two 16-bit values at N (`low`) and N + 2 (`high`).
[[nodiscard]] constexpr std::uint32_t join_halves(std::uint16_t low, std::uint16_t high) {
  return std::uint32_t{high} << 16 | low;
}

// The half of a 32-bit value that the part's `first` (lower-addressed) or second word holds.
[[nodiscard]] constexpr std::uint16_t word_in_part(WordOrder order, std::uint32_t dword,
                                                   bool first) {
  const bool high = (order == WordOrder::high_half_first) == first;
  return static_cast<std::uint16_t>(high ? dword >> 16 : dword);
}

// The 32-bit value of the part's two words, `first` at the lower address.
[[nodiscard]] constexpr std::uint32_t dword_of_words(WordOrder order, std::uint16_t first,
                                                     std::uint16_t second) {
  return order == WordOrder::high_half_first ? join_halves(second, first)
                                             : join_halves(first, second);
}

// The value's four bytes in the part's address order, as a little-endian dword: what a file
// of the part's image holds at its offset.
[[nodiscard]] constexpr std::uint32_t in_part_order(WordOrder order, std::uint32_t dword) {
  return order == WordOrder::high_half_first ? dword << 16 | dword >> 16 : dword;
}

// The pins of a bit-driven link in its control register; 0 where a link has none.
struct LinkPins {
  std::uint32_t clock = 0;     // serial clock
  std::uint32_t select = 0;    // chip select
  std::uint32_t data_in = 0;   // data to the EEPROM
  std::uint32_t data_out = 0;  // data from the EEPROM (read only)
  std::uint32_t present = 0;   // EEPROM present (read only)
};

// How the part's size follows from the link.
enum class PartSize {
  fixed,          // part_bytes
  word_address,   // 2 bytes per word address: 2 << address_bits
  address_bytes,  // part_bytes with two or more address bytes, 256 with one
};

struct EepromLink {
  EepromProtocol protocol{};  // none
  LinkSpace space = LinkSpace::none;
  std::uint32_t control_register = 0;  // the link's register (the first of them)
  LinkPins pins{};
  unsigned native_bytes = 0;  // bytes one access moves: 2 or 4
  WordOrder word_order = WordOrder::low_half_first;
  // The part: its size rule, and the size that rule starts from.
  PartSize size_rule = PartSize::fixed;
  std::uint32_t part_bytes = 0;
  unsigned address_bits = 0;       // word address bits of a bit-driven part (6 or 8); 0: none
  unsigned address_bytes = 0;      // address bytes the link sends by default; 0: none
  std::uint16_t small_page = 0;    // page of a part with one address byte; 0: no page writes
  std::uint16_t page = 0;          // page of a larger part
  bool gated = false;              // works only while the gate dword's enable bit is set
  std::string_view bench_model{};  // the bench's model of a chip with this link
};

// The size of the part behind the link, with `address_bytes` address bytes where it takes them.
[[nodiscard]] constexpr std::uint32_t part_size(const EepromLink& link, unsigned address_bytes) {
  switch (link.size_rule) {
    case PartSize::word_address:
      return 2u << link.address_bits;
    case PartSize::address_bytes:
      return address_bytes == 1 ? 0x100 : link.part_bytes;
    case PartSize::fixed:
      break;
  }
  return link.part_bytes;
}

[[nodiscard]] constexpr std::uint32_t part_size(const EepromLink& link) {
  return part_size(link, link.address_bytes);
}

// The page one write command fills unless the caller names one; 0 for a link without pages.
[[nodiscard]] constexpr std::uint16_t default_page(const EepromLink& link, unsigned address_bytes) {
  return address_bytes == 1 ? link.small_page : link.page;
}

}  // namespace kvo
