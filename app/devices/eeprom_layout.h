// SPDX-License-Identifier: MIT
// What the program needs of each chip's EEPROM: procedure, image size, byte order, CRC.
#pragma once

#include <cstdint>
#include <optional>

#include "chip_type.h"

namespace kvo::app {

enum class TransferProcedure { register_image, whole_eeprom };

struct EepromLayout {
  TransferProcedure procedure;
  std::uint16_t image_size;  // register image only: the chip's own ("KVO") portion
  unsigned value_width;      // register image only: 4 or 2
  bool has_crc;              // register image only: a CRC dword follows the image
};

// The chip's layout, or nothing for a chip type the program does not transfer.
[[nodiscard]] std::optional<EepromLayout> eeprom_layout(ChipType chip_type,
                                                        std::uint8_t chip_revision);

// Largest byte count a register-image save takes before the CRC: the largest multiple of 4
// that 16 bits hold.
inline constexpr std::uint32_t MAX_REGISTER_SAVE_COUNT = 0xFFFC;

// Whether image plus extra, rounded up to a multiple of 4, stays within MAX_REGISTER_SAVE_COUNT.
[[nodiscard]] constexpr bool register_save_fits(std::uint16_t image_size,
                                                std::uint16_t extra_byte_count) {
  return std::uint32_t{image_size} + extra_byte_count <= MAX_REGISTER_SAVE_COUNT;
}

// Bytes a register-image save covers before the CRC: image plus extra, rounded up to a
// multiple of 4, all in 16 bits.
[[nodiscard]] std::uint16_t register_save_count(std::uint16_t image_size,
                                                std::uint16_t extra_byte_count);

}  // namespace kvo::app
