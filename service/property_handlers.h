// SPDX-License-Identifier: MIT
// Handlers that describe a device: chip type, PCI Express and BAR properties, block check.
#pragma once

#include <cstdint>

#include "device_entry.h"
#include "payload_records.h"
#include "status_code.h"

namespace kvo::service {

StatusCode chip_type_get_handler(DeviceList& list, const DeviceLocator& locator,
                                 std::uint32_t& chip_type, std::uint8_t& revision);
StatusCode chip_type_set_handler(DeviceList& list, const DeviceLocator& locator,
                                 std::uint32_t chip_type, std::uint8_t revision);
StatusCode pcie_properties_get_handler(DeviceList& list, const DeviceLocator& locator,
                                       PcieProperties& properties);
StatusCode bar_properties_get_handler(DeviceList& list, const DeviceLocator& locator,
                                      std::uint8_t index, BarProperties& properties);
StatusCode bar_map_handler(DeviceList& list, const DeviceLocator& locator, std::uint8_t index,
                           std::uint64_t* address);
StatusCode bar_unmap_handler(DeviceList& list, const DeviceLocator& locator, std::uint32_t value);
// Checks a block transfer's arguments and moves nothing. `buffer` is the whole buffer
// address, so that a buffer whose low 32 bits happen to be 0 is not taken for a null one.
StatusCode block_transfer_handler(std::uint32_t address_low, std::uint32_t address_high,
                                  std::uint64_t buffer, std::uint32_t byte_count,
                                  std::uint32_t access_type, bool read);

// Maximum payload size in bytes from a Device Control register; 0 for a reserved encoding.
[[nodiscard]] std::uint32_t pcie_max_payload_bytes(std::uint32_t device_control);

// The chip type codes that MSG_CHIP_TYPE_SET accepts: the catalogue's settable chips, and 0
// (identify the function again).
[[nodiscard]] bool is_settable_chip_type(std::uint32_t chip_type);

}  // namespace kvo::service
