// Byte-wise SPI link of chips 0x2350 and 0x2351 (register 0x1004, 25xx command set).
#pragma once

#include <cstdint>

#include "device_entry.h"
#include "status_code.h"

namespace kvo::eeprom {

StatusCode spi_eeprom_present(DeviceEntry& entry, std::uint32_t& presence);
// STATUS_BAD_OFFSET above 0xFF with one address byte; STATUS_FAILED when the link never goes
// idle or the EEPROM never gets ready. Failed reads give 0xFFFF.
[[nodiscard]] StatusCode spi_eeprom_read_16(DeviceEntry& entry, std::uint16_t offset,
                                            std::uint16_t& value);
[[nodiscard]] StatusCode spi_eeprom_write_16(DeviceEntry& entry, std::uint16_t offset,
                                             std::uint16_t value);
[[nodiscard]] bool spi_wait_idle(DeviceEntry& entry);
[[nodiscard]] bool spi_send_byte(DeviceEntry& entry, std::uint8_t byte);
[[nodiscard]] bool spi_receive_byte(DeviceEntry& entry, std::uint8_t& byte);
[[nodiscard]] bool spi_wait_ready(DeviceEntry& entry);

}  // namespace kvo::eeprom
