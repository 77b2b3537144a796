// SPDX-License-Identifier: MIT
// Handlers of the EEPROM messages 29 to 42, each served through its chip's protocol table.
#pragma once

#include <cstdint>
#include <span>

#include "device_entry.h"
#include "payload_records.h"
#include "status_code.h"

namespace kvo::eeprom {

StatusCode eeprom_present_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint32_t& presence);
// The presence test that writes nothing, for runs that only read (a save, a verify).
StatusCode eeprom_present_read_only_handler(DeviceList& list, const DeviceLocator& locator,
                                            std::uint32_t& presence);
StatusCode eeprom_probe_handler(DeviceList& list, const DeviceLocator& locator,
                                std::uint8_t& probe_flag);
StatusCode eeprom_set_address_width_handler(DeviceList& list, const DeviceLocator& locator,
                                            std::uint8_t width);
StatusCode eeprom_crc_get_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint32_t& crc, std::uint8_t& crc_status);
StatusCode eeprom_crc_update_handler(DeviceList& list, const DeviceLocator& locator,
                                     std::uint32_t& crc, std::int8_t write_flag);
StatusCode eeprom_read_32_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint16_t offset, std::uint32_t& value);
StatusCode eeprom_write_32_handler(DeviceList& list, const DeviceLocator& locator,
                                   std::uint16_t offset, std::uint32_t value);
StatusCode eeprom_read_16_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint16_t offset, std::uint16_t& value);
StatusCode eeprom_write_16_handler(DeviceList& list, const DeviceLocator& locator,
                                   std::uint16_t offset, std::uint16_t value);
// The page one write command may fill: `requested` (a power of two from 2 to 256), or the
// part's own page when it is 0; STATUS_UNSUPPORTED for a link without page writes.
StatusCode eeprom_page_size_handler(DeviceList& list, const DeviceLocator& locator,
                                    std::uint16_t requested, std::uint16_t& page_size);
// Writes the bytes from `offset` up to the end of its page (`page_size`, a power of two from 2
// to 256; 0: the part's own page) in one write command, and reports how many it wrote.
StatusCode eeprom_write_page_handler(DeviceList& list, const DeviceLocator& locator,
                                     std::uint16_t offset, std::span<const std::uint8_t> bytes,
                                     std::uint16_t page_size, std::uint32_t& written);
// Reads 1 to 256 bytes from `offset` on in one read command, on a link with page writes; the
// bytes are all ones when the read fails.
StatusCode eeprom_read_page_handler(DeviceList& list, const DeviceLocator& locator,
                                    std::uint16_t offset, std::span<std::uint8_t> bytes);
// What is known of the EEPROM after an access failed: why the last read or write gave up, the
// part's status register where the link has one, the address width in use and how it was
// settled, and with `probe_width` a fresh read-only probe of the width. Writes nothing.
StatusCode eeprom_diagnose_handler(DeviceList& list, const DeviceLocator& locator, bool probe_width,
                                   EepromDiagnosis& diagnosis);

}  // namespace kvo::eeprom
