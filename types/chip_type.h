// SPDX-License-Identifier: MIT
// Chip type codes and the family tests that several layers share, read from the catalogue.
#pragma once

#include "chip_catalogue.h"

namespace kvo {

[[nodiscard]] constexpr bool is_local_bus_family(ChipType t) {
  const ChipInfo* chip = find_chip(t);
  return chip != nullptr && chip->family == ChipFamily::local_bus_bridge;
}

// Chips whose EEPROM is the byte-wise SPI link behind the configuration window.
[[nodiscard]] constexpr bool is_spi_bridge(ChipType t) {
  const ChipInfo* chip = find_chip(t);
  return chip != nullptr && chip->eeprom == EepromProtocol::spi;
}

// Chips whose registers are in the switch register space.
[[nodiscard]] constexpr bool is_switch_register_chip(ChipType t) {
  const ChipInfo* chip = find_chip(t);
  return chip != nullptr && chip->registers == RegisterPath::switch_space;
}

// Chips with an on-chip EEPROM controller.
[[nodiscard]] constexpr bool is_controller_chip(ChipType t) {
  const ChipInfo* chip = find_chip(t);
  return chip != nullptr && chip->eeprom == EepromProtocol::controller;
}

// PCI-to-PCI bridge family members whose EEPROM sits behind a configuration register.
[[nodiscard]] constexpr bool is_config_eeprom_chip(ChipType t) {
  const ChipInfo* chip = find_chip(t);
  return chip != nullptr && chip->eeprom == EepromProtocol::config_register;
}

// Scan grouping: the chips in switch register space and, of the types no row holds, those of
// the switch family's code range.
[[nodiscard]] constexpr bool is_switch_group_member(ChipType t) {
  if (is_switch_register_chip(t)) return true;
  const ChipRange* range = find_chip_range(t);
  return range != nullptr && range->switch_group;
}

// The protocol whose address-width setting the width message reaches; none: refused.
[[nodiscard]] constexpr EepromProtocol width_protocol_of(ChipType t) {
  if (const ChipInfo* chip = find_chip(t)) return chip->eeprom_facts.width_protocol;
  const ChipRange* range = find_chip_range(t);
  return range != nullptr ? range->width_protocol : EepromProtocol::none;
}

// The EEPROM protocol of a chip type; none for a type the catalogue does not hold.
[[nodiscard]] constexpr EepromProtocol eeprom_protocol_of(ChipType t) {
  const ChipInfo* chip = find_chip(t);
  return chip != nullptr ? chip->eeprom : EepromProtocol::none;
}

// The register path of a chip type; none for a type the catalogue does not hold.
[[nodiscard]] constexpr RegisterPath register_path_of(ChipType t) {
  const ChipInfo* chip = find_chip(t);
  return chip != nullptr ? chip->registers : RegisterPath::none;
}

}  // namespace kvo
