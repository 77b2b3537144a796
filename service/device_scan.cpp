// SPDX-License-Identifier: MIT
// The bus scan that builds the device list and groups the functions of each switch.
#include "device_scan.h"

#include "config_access.h"
#include "pci_header.h"
#include "switch_groups.h"

namespace kvo::service {
namespace {

constexpr unsigned LAST_SCANNED_BUS = 254;  // bus 255 is never probed
constexpr unsigned SLOTS_PER_BUS = 32;
constexpr std::uint8_t LAST_FUNCTION = 7;

// Fills a fresh entry for a function that answered with `id` and identifies it.
void record_function(DeviceEntry& entry, std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                     std::uint32_t id, std::uint32_t header) {
  entry.locator.bus = bus;
  entry.locator.slot = slot;
  entry.locator.function = function;
  entry.locator.vendor_id = low_half(id);
  entry.locator.device_id = high_half(id);
  entry.header_type = static_cast<std::uint8_t>((header >> HEADER_TYPE_SHIFT) & HEADER_TYPE_MASK);
  identify_chip(entry);
  entry.port_number = PORT_NUMBER_NOT_READ;
  entry.eeprom_address_width = DEFAULT_EEPROM_ADDRESS_WIDTH;
}

// Lists every function that answers on buses 0..254 and gives how many; the scan stops at an
// entry that cannot be allocated, keeping what it listed.
unsigned list_functions(DeviceList& list) {
  unsigned added = 0;
  for (unsigned b = 0; b <= LAST_SCANNED_BUS; ++b) {
    const auto bus = static_cast<std::uint8_t>(b);
    for (unsigned s = 0; s < SLOTS_PER_BUS; ++s) {
      const auto slot = static_cast<std::uint8_t>(s);
      bool multi_function = false;
      std::uint8_t function = 0;
      do {
        if (function == LAST_FUNCTION) multi_function = false;
        std::uint32_t id = ABSENT_FUNCTION;
        if (hw::pci_cfg_read(bus, slot, function, CFG_ID, id) == STATUS_SUCCESS &&
            id != ABSENT_FUNCTION) {
          DeviceEntry* entry = list.append_new();
          if (entry == nullptr) return added;  // out of memory: keep what is listed
          const std::uint32_t header = hw::cfg_read(bus, slot, function, CFG_HEADER);
          if (function == 0 && (header & HEADER_MULTI_FUNCTION) != 0) multi_function = true;
          record_function(*entry, bus, slot, function, id, header);
          ++added;
        }
        ++function;
      } while (multi_function);
    }
  }
  return added;
}

}  // namespace

unsigned scan_pci_buses(DeviceList& list) {
  if (!list.empty()) return 0;
  const unsigned added = list_functions(list);
  // Groups follow from the whole list, so the order the scan met the functions in is no
  // part of them.
  form_switch_groups(list);
  return added;
}

}  // namespace kvo::service
