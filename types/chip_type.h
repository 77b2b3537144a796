// Chip type codes and the family tests that several layers share.
#pragma once

#include <cstdint>

namespace kvo {

using ChipType = std::uint32_t;  // 16-bit code in a 32-bit field; 0 = not a KVO chip

inline constexpr std::uint16_t KVO_VENDOR_ID = 0x2C6F;
inline constexpr std::uint16_t BRIDGE_VENDOR_ID = 0x4D17;  // PCI-to-PCI bridge family IDs

[[nodiscard]] constexpr bool is_switch_family(ChipType t) {
  return (t & 0xFF00) == 0x2600;
}

[[nodiscard]] constexpr bool is_local_bus_family(ChipType t) {
  return t == 0x5160 || t == 0x4712 || t == 0x4721 || t == 0x4726 || t == 0x4728 || t == 0x4743 ||
         t == 0x4328;
}

[[nodiscard]] constexpr bool is_spi_bridge(ChipType t) {
  return t == 0x2350 || t == 0x2351;
}

// 0x2353 and the switch members listed by name: their registers are in the switch space.
[[nodiscard]] constexpr bool is_switch_register_chip(ChipType t) {
  switch (t) {
    case 0x2353:
    case 0x2614:
    case 0x2620:
    case 0x2621:
    case 0x2622:
    case 0x2631:
    case 0x2632:
    case 0x2645:
    case 0x2646:
    case 0x2658:
    case 0x2659:
      return true;
    default:
      return false;
  }
}

// Chips with an EEPROM controller: 0x2353 and the ten switch-family types.
[[nodiscard]] constexpr bool is_controller_chip(ChipType t) {
  return is_switch_register_chip(t);
}

// PCI-to-PCI bridge family members whose EEPROM sits behind a configuration register.
[[nodiscard]] constexpr bool is_config_eeprom_chip(ChipType t) {
  switch (t) {
    case 0x3813:
    case 0x3814:
    case 0x3816:
    case 0x3819:
    case 0x3916:
    case 0x3523:
    case 0x3741:
    case 0x3762:
      return true;
    default:
      return false;
  }
}

// Scan grouping: 0x2353 and every type of the switch family's high byte.
[[nodiscard]] constexpr bool is_switch_group_member(ChipType t) {
  return t == 0x2353 || is_switch_family(t);
}

}  // namespace kvo
