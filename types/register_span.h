// SPDX-License-Identifier: MIT
// How far a chip's own paths reach: into its BAR (the EEPROM, revision and reset registers)
// and into its configuration space (the EEPROM registers there).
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

inline constexpr std::uint16_t WINDOW_DATA_REGISTER = 0x88;  // configuration window's data dword
inline constexpr std::uint16_t EEPROM_GATE_REGISTER = 0xD8;  // gate of the gated EEPROM registers

// The last configuration dword the chip's EEPROM path uses; 0 for a chip whose EEPROM is not
// reached through configuration space.
[[nodiscard]] constexpr std::uint16_t chip_last_config_register(ChipType t) {
  const ChipInfo* chip = find_chip(t);
  if (chip == nullptr) return 0;
  if (chip->eeprom == EepromProtocol::spi) return WINDOW_DATA_REGISTER;
  if (chip->eeprom != EepromProtocol::config_register) return 0;
  const std::uint16_t control = chip->config_eeprom.control_register;
  return chip->config_eeprom.gated && control < EEPROM_GATE_REGISTER ? EEPROM_GATE_REGISTER
                                                                     : control;
}

static_assert(chip_register_span(0x4726) == 0xEC);
static_assert(chip_register_span(0x4712) == 0x54);
static_assert(chip_register_span(0x2620) == 0x268);
static_assert(chip_register_span(0x2350) == 0);

}  // namespace kvo
