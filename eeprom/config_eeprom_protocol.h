// Configuration-register EEPROM link of the PCI-to-PCI bridge family.
#pragma once

#include <cstdint>

#include "device_entry.h"
#include "status_code.h"

namespace kvo::eeprom {

StatusCode config_eeprom_present(DeviceEntry& entry, std::uint32_t& presence);
// STATUS_BAD_OFFSET above 0xFF (the address field is one byte), else STATUS_SUCCESS; the
// link has no completion bit, so the waits are fixed. A refused read gives 0xFFFF.
[[nodiscard]] StatusCode config_eeprom_read_16(DeviceEntry& entry, std::uint16_t offset,
                                               std::uint16_t& value);
[[nodiscard]] StatusCode config_eeprom_write_16(DeviceEntry& entry, std::uint16_t offset,
                                                std::uint16_t value);

}  // namespace kvo::eeprom
