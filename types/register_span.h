// SPDX-License-Identifier: MIT
// How far into its BAR a chip's own paths reach: the EEPROM, revision and reset registers.
#pragma once

#include <cstdint>

#include "chip_type.h"

namespace kvo {

inline constexpr std::uint32_t REGISTER_BYTES = 4;                // every chip register is a dword
inline constexpr std::uint32_t LOCAL_REVISION_OFFSET = 0x74;      // local-bus revision code
inline constexpr std::uint32_t RESET_EXTRA_AT_0x6C = 0xE8;        // reset of the 0x6C chips
inline constexpr std::uint32_t RESET_EXTRA_AT_0x50 = 0x4C;        // reset of the 0x50 chips
inline constexpr std::uint32_t CONTROLLER_LAST_REGISTER = 0x264;  // EEPROM controller data dword

// The last register offset that the chip's EEPROM, revision and reset paths use in the BAR
// that holds its registers (the switch group head's for the controller chips); nothing for a
// chip whose registers sit elsewhere or that the catalogue does not hold.
[[nodiscard]] constexpr std::uint32_t chip_last_register(ChipType t) {
  const ChipInfo* chip = find_chip(t);
  if (chip == nullptr) return 0;
  if (chip->registers == RegisterPath::switch_space) return CONTROLLER_LAST_REGISTER;
  if (chip->registers != RegisterPath::local_space) return 0;
  std::uint32_t last = chip->local.control_register;
  if (chip->revision.source != RevisionSource::revision_id && last < LOCAL_REVISION_OFFSET) {
    last = LOCAL_REVISION_OFFSET;
  }
  const std::uint32_t reset = chip->local.control_register == catalogue::CONTROL_0x6C
                                  ? RESET_EXTRA_AT_0x6C
                                  : RESET_EXTRA_AT_0x50;
  return last > reset ? last : reset;
}

// Bytes from the BAR's base those registers need; 0 for a chip without them.
[[nodiscard]] constexpr std::uint64_t chip_register_span(ChipType t) {
  const std::uint32_t last = chip_last_register(t);
  return last == 0 ? 0 : std::uint64_t{last} + REGISTER_BYTES;
}

static_assert(chip_register_span(0x4726) == 0xEC);
static_assert(chip_register_span(0x4712) == 0x54);
static_assert(chip_register_span(0x2620) == 0x268);
static_assert(chip_register_span(0x2350) == 0);

}  // namespace kvo
