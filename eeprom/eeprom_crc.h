// SPDX-License-Identifier: MIT
// The 32-bit image CRC of the controller chips.
#pragma once

#include <cstdint>

#include "eeprom_protocol.h"
#include "image_crc.h"
#include "status_code.h"

namespace kvo::eeprom {

inline constexpr std::uint32_t CRC_INITIAL = IMAGE_CRC_INITIAL;
inline constexpr std::uint32_t CRC_POLYNOMIAL = IMAGE_CRC_POLYNOMIAL;

void crc_add_word(std::uint32_t& crc, std::uint32_t word);
// Byte offset of the CRC dword for the chip, or 0 when the chip has none.
[[nodiscard]] std::uint16_t crc_offset_for(const Link& link);

StatusCode controller_eeprom_crc_get(const Link& link, std::uint32_t& crc,
                                     std::uint8_t& crc_status);
StatusCode controller_eeprom_crc_update(const Link& link, std::uint32_t& crc,
                                        std::int8_t write_flag);

}  // namespace kvo::eeprom
