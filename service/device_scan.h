// SPDX-License-Identifier: MIT
// The bus scan that builds the device list, chip identification and the find handler.
#pragma once

#include <cstdint>

#include "device_entry.h"
#include "status_code.h"

namespace kvo::service {

// Scans buses 0..254; does nothing and returns 0 when the list is not empty.
unsigned scan_pci_buses(DeviceList& list);
void identify_chip(DeviceEntry& entry);
void normalize_chip_revision(DeviceEntry& entry);
// Message 6: index is the wanted match in, the number of matches out on failure.
StatusCode device_find_handler(DeviceList& list, DeviceLocator& locator, std::uint8_t& index);

}  // namespace kvo::service
