// Bit-driven Microwire link of the local-bus bridge family (93Cx6 command set).
#pragma once

#include <cstdint>

#include "device_entry.h"
#include "status_code.h"

namespace kvo::eeprom {

[[nodiscard]] std::uint16_t microwire_control_offset(ChipType chip_type);
[[nodiscard]] unsigned microwire_address_bits(ChipType chip_type);

StatusCode microwire_eeprom_present(DeviceEntry& entry, std::uint32_t& presence);
// STATUS_BAD_OFFSET when a word of the dword lies outside the address field; the write gives
// STATUS_FAILED when the EEPROM never shows ready after a word. Failed reads give all ones.
[[nodiscard]] StatusCode microwire_eeprom_read_32(DeviceEntry& entry, std::uint16_t offset,
                                                  std::uint32_t& value);
[[nodiscard]] StatusCode microwire_eeprom_write_32(DeviceEntry& entry, std::uint16_t offset,
                                                   std::uint32_t value);
void microwire_shift_out(DeviceEntry& entry, std::uint32_t command, unsigned length);
void microwire_clock_pulse(DeviceEntry& entry);

}  // namespace kvo::eeprom
