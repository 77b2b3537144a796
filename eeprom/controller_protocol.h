// SPDX-License-Identifier: MIT
// EEPROM controller of chip 0x2353 and the switch family (registers 0x260/0x264).
#pragma once

#include <cstdint>

#include "eeprom_protocol.h"
#include "status_code.h"

namespace kvo::eeprom {

StatusCode controller_eeprom_present(const Link& link, std::uint32_t& presence);
StatusCode controller_eeprom_set_width(const Link& link, std::uint8_t width);
[[nodiscard]] bool controller_wait_ready(const Link& link);
[[nodiscard]] bool controller_issue_command(const Link& link, std::uint32_t command);
// STATUS_SUCCESS, STATUS_BAD_OFFSET (beyond 0x3FFF) or STATUS_FAILED (never ready, or a
// command never finished). Failed reads give all ones.
[[nodiscard]] StatusCode controller_eeprom_read_32(const Link& link, std::uint16_t offset,
                                                   std::uint32_t& value);
[[nodiscard]] StatusCode controller_eeprom_write_32(const Link& link, std::uint16_t offset,
                                                    std::uint32_t value);

}  // namespace kvo::eeprom
