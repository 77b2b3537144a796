// SPDX-License-Identifier: MIT
// EEPROM controller of chip 0x2353 and the switch family (registers 0x260/0x264).
#pragma once

#include <cstdint>

#include "device_entry.h"
#include "status_code.h"

namespace kvo::eeprom {

StatusCode controller_eeprom_present(DeviceEntry& entry, std::uint32_t& presence);
StatusCode controller_eeprom_set_width(DeviceEntry& entry, std::uint8_t width);
[[nodiscard]] bool controller_wait_ready(DeviceEntry& entry);
[[nodiscard]] bool controller_issue_command(DeviceEntry& entry, std::uint32_t command);
// STATUS_SUCCESS, STATUS_BAD_OFFSET (beyond 0x3FFF) or STATUS_FAILED (never ready, or a
// command never finished). Failed reads give all ones.
[[nodiscard]] StatusCode controller_eeprom_read_32(DeviceEntry& entry, std::uint16_t offset,
                                                   std::uint32_t& value);
[[nodiscard]] StatusCode controller_eeprom_write_32(DeviceEntry& entry, std::uint16_t offset,
                                                    std::uint32_t value);

}  // namespace kvo::eeprom
