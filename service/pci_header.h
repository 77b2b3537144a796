// Offsets and fields of the standard PCI configuration header that the service reads.
#pragma once

#include <cstdint>

namespace kvo::service {

inline constexpr std::uint16_t CFG_VENDOR_DEVICE = 0x00;   // vendor ID 15..0, device ID 31..16
inline constexpr std::uint16_t CFG_CLASS_REVISION = 0x08;  // Revision ID in bits 7..0
inline constexpr std::uint16_t CFG_HEADER_DWORD = 0x0C;    // Header Type in bits 23..16
inline constexpr std::uint16_t CFG_BAR0 = 0x10;            // BAR i at 0x10 + 4 x i
inline constexpr std::uint16_t CFG_SUBSYSTEM = 0x2C;       // subsystem vendor 15..0, ID 31..16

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
