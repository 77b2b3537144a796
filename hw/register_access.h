// SPDX-License-Identifier: MIT
// Chip register access: the configuration window, the switch space and the local space.
#pragma once

#include <cstdint>

#include "device_entry.h"
#include "pci_config_registers.h"
#include "status_code.h"

namespace kvo::hw {

// Configuration window of chips 0x2350/0x2351: registers 0x1000..0x1064 via 0x84/0x88.
std::uint32_t window_register_read(DeviceEntry& entry, std::uint32_t offset,
                                   StatusCode* status = nullptr);
StatusCode window_register_write(DeviceEntry& entry, std::uint32_t offset, std::uint32_t value);

// Switch register space in the group head's BAR 0, 0..0x11FFF (before the port adjustment).
std::uint32_t switch_register_read(DeviceEntry& entry, std::uint32_t offset, StatusCode* status,
                                   bool port_relative);
StatusCode switch_register_write(DeviceEntry& entry, std::uint32_t offset, std::uint32_t value,
                                 bool port_relative);

// Local register space in the function's own BAR 0, 0..0x1FF.
std::uint32_t local_register_read(DeviceEntry& entry, std::uint32_t offset,
                                  StatusCode* status = nullptr);
StatusCode local_register_write(DeviceEntry& entry, std::uint32_t offset, std::uint32_t value);

// Reads memory BAR `index` (both dwords of a 64-bit one), clears its flag bits and records
// it as that BAR's access_base. Refuses (STATUS_MAP_FAILED) a BAR that holds no address, an
// I/O BAR, one that reads all ones or cannot be read, one whose function has memory decoding
// off, and one the platform cannot map.
[[nodiscard]] StatusCode fetch_bar_base(DeviceEntry& entry, int index);

// Configuration offset of the first capability with that ID, or 0.
[[nodiscard]] std::uint16_t find_capability(const DeviceEntry& entry, std::uint8_t capability_id);
using pci::CAP_ID_PCI_EXPRESS;

// Handlers of messages 14 to 17; port_relative is 1 for 14/15 and 0 for 16/17.
std::uint32_t register_read_handler(DeviceList& list, const DeviceLocator& locator,
                                    std::uint32_t offset, StatusCode* status, bool port_relative);
StatusCode register_write_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint32_t offset, std::uint32_t value, bool port_relative);

}  // namespace kvo::hw
