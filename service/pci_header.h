// SPDX-License-Identifier: MIT
// Offsets and fields of the standard PCI configuration header that the service reads.
#pragma once

#include <cstdint>

#include "pci_config_registers.h"

namespace kvo::service {

using namespace pci;

inline constexpr std::uint32_t ABSENT_FUNCTION = 0xFFFFFFFF;  // what an empty slot reads

[[nodiscard]] constexpr std::uint16_t low_half(std::uint32_t dword) {
  return static_cast<std::uint16_t>(dword);
}
[[nodiscard]] constexpr std::uint16_t high_half(std::uint32_t dword) {
  return static_cast<std::uint16_t>(dword >> 16);
}
[[nodiscard]] constexpr std::uint8_t low_byte(std::uint32_t dword) {
  return static_cast<std::uint8_t>(dword);
}

}  // namespace kvo::service
