// SPDX-License-Identifier: MIT
// The device access library: service connection, find/open/close and one operation per message.
#pragma once

#include <cstdint>

#include "device_locator.h"
#include "payload_records.h"
#include "service_request.h"
#include "status_code.h"

namespace kvo {

// Driver names searched by position (a locator's driver_index); "0" marks the end.
inline constexpr const char* DRIVER_NAMES[] = {
    "Kvo2000", "Kvo3000", "Kvo4721", "Kvo4712", "Kvo4743", "Kvo4726",
    "Kvo4728", "Kvo4328", "Kvo5160", "KvoSvc",  "0",
};
inline constexpr const char* SERVICE_DRIVER_NAME = "KvoSvc";
inline constexpr std::uint8_t LIBRARY_VERSION_MAJOR = 5;
inline constexpr std::uint8_t LIBRARY_VERSION_MINOR = 2;
inline constexpr std::uint8_t LIBRARY_VERSION_REVISION = 0;

// --- service connection ---------------------------------------------------------------
[[nodiscard]] bool open_service_driver(std::uint32_t& connection, std::uint8_t driver_index,
                                       std::uint8_t driver_instance);
[[nodiscard]] StatusCode find_device(DeviceLocator* locator, std::uint8_t index);
[[nodiscard]] StatusCode open_device(const DeviceLocator* locator, DeviceHandle* handle);
StatusCode close_device(DeviceHandle* handle);
// Normal program end: runs the routines registered at service start (the list release).
void run_exit_routines();

// --- operations -------------------------------------------------------------------------
StatusCode get_library_version(std::uint8_t* major, std::uint8_t* minor, std::uint8_t* revision);
StatusCode get_service_version(DeviceHandle* handle, std::uint8_t* major, std::uint8_t* minor,
                               std::uint8_t* revision);
StatusCode get_chip_type(DeviceHandle* handle, std::uint32_t* chip_type, std::uint8_t* revision);
StatusCode set_chip_type(DeviceHandle* handle, std::uint32_t chip_type, std::uint8_t revision);
StatusCode get_pcie_properties(DeviceHandle* handle, PcieProperties* properties);
StatusCode reset_device(DeviceHandle* handle);

std::uint32_t read_config(DeviceHandle* handle, std::uint16_t offset, StatusCode* status);
StatusCode write_config(DeviceHandle* handle, std::uint16_t offset, std::uint32_t data);
std::uint32_t read_config_by_location(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                                      std::uint16_t offset, StatusCode* status);
StatusCode write_config_by_location(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                                    std::uint16_t offset, std::uint32_t data);
std::uint32_t read_config_direct_by_location(std::uint8_t bus, std::uint8_t slot,
                                             std::uint8_t function, std::uint16_t offset,
                                             StatusCode* status);
StatusCode write_config_direct_by_location(std::uint8_t bus, std::uint8_t slot,
                                           std::uint8_t function, std::uint16_t offset,
                                           std::uint32_t data);

std::uint32_t read_register(DeviceHandle* handle, std::uint16_t offset, StatusCode* status);
StatusCode write_register(DeviceHandle* handle, std::uint16_t offset, std::uint32_t data);
std::uint32_t read_mapped_register(DeviceHandle* handle, std::uint32_t offset, StatusCode* status);
StatusCode write_mapped_register(DeviceHandle* handle, std::uint32_t offset, std::uint32_t data);
StatusCode get_bar_properties(DeviceHandle* handle, std::uint8_t index, BarProperties* properties);

std::uint32_t check_eeprom_present(DeviceHandle* handle, StatusCode* status);
// The same answer without writing to the EEPROM, where the chip's own test writes: status
// STATUS_UNSUPPORTED when presence cannot be told without a write.
std::uint32_t check_eeprom_present_read_only(DeviceHandle* handle, StatusCode* status);
std::int8_t probe_eeprom(DeviceHandle* handle, StatusCode* status);
StatusCode get_eeprom_crc(DeviceHandle* handle, std::uint32_t* crc, std::uint8_t* crc_status);
StatusCode update_eeprom_crc(DeviceHandle* handle, std::uint32_t* crc, std::int8_t write_flag);
StatusCode set_eeprom_address_width(DeviceHandle* handle, std::uint8_t width);
StatusCode read_eeprom_32(DeviceHandle* handle, std::uint16_t offset, std::uint32_t* value);
StatusCode write_eeprom_32(DeviceHandle* handle, std::uint16_t offset, std::uint32_t value);
StatusCode read_eeprom_16(DeviceHandle* handle, std::uint16_t offset, std::uint16_t* value);
StatusCode write_eeprom_16(DeviceHandle* handle, std::uint16_t offset, std::uint16_t value);
// The page one EEPROM write command fills: `requested`, or with 0 the part's own page.
// STATUS_UNSUPPORTED for a chip whose EEPROM link has no page writes.
StatusCode get_eeprom_page_size(DeviceHandle* handle, std::uint16_t requested,
                                std::uint16_t* page_size);
// Writes bytes from `offset` on in one EEPROM write command, no further than the end of the
// page (`page_size`, a power of two from 2 to 256; 0: the part's own); `written` tells how many
// it took. STATUS_UNSUPPORTED for a chip whose EEPROM link has no page writes.
StatusCode write_eeprom_page(DeviceHandle* handle, std::uint16_t offset, const std::uint8_t* bytes,
                             std::uint32_t count, std::uint16_t page_size, std::uint32_t* written);
// Reads `count` bytes (1 to 256) from `offset` on in one EEPROM read command; all ones when it
// fails. STATUS_UNSUPPORTED for a chip whose EEPROM link has no page writes.
StatusCode read_eeprom_page(DeviceHandle* handle, std::uint16_t offset, std::uint8_t* bytes,
                            std::uint32_t count);
// What the service knows of the EEPROM after an access failed (see EepromDiagnosis); with
// `probe_width` set it also probes the part's address width afresh, reading only.
StatusCode diagnose_eeprom(DeviceHandle* handle, bool probe_width, EepromDiagnosis* diagnosis);

StatusCode read_block(DeviceHandle* handle, std::uint64_t address, void* buffer,
                      std::uint32_t byte_count, std::uint32_t access_type);
StatusCode write_block(DeviceHandle* handle, std::uint64_t address, const void* buffer,
                       std::uint32_t byte_count, std::uint32_t access_type);
StatusCode acquire_region(DeviceHandle* handle, RegionDescriptor* region, std::int8_t flag);
StatusCode release_region(DeviceHandle* handle, RegionDescriptor* region);
StatusCode map_region(DeviceHandle* handle, RegionDescriptor* region);
StatusCode unmap_region(DeviceHandle* handle, RegionDescriptor* region);
std::uint32_t read_at_offset(DeviceHandle* handle, std::uint16_t offset, StatusCode* status);
StatusCode write_at_offset(DeviceHandle* handle, std::uint16_t offset, std::uint32_t data);

}  // namespace kvo
