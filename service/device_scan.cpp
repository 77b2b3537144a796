// SPDX-License-Identifier: MIT
// The bus scan that builds the device list and groups the functions of each switch.
#include "device_scan.h"

#include "config_access.h"
#include "pci_header.h"

namespace kvo::service {
namespace {

constexpr unsigned LAST_SCANNED_BUS = 254;  // bus 255 is never probed
constexpr unsigned SLOTS_PER_BUS = 32;
constexpr std::uint8_t LAST_FUNCTION = 7;
constexpr unsigned NO_SECONDARY_BUS = 0x100;  // no bus a scanned function can sit on

// The bus a bridge forwards to; none when dword 0x18 cannot be read.
unsigned secondary_bus(const DeviceEntry& entry) {
  const std::uint32_t buses =
      hw::cfg_read(entry.locator.bus, entry.locator.slot, entry.locator.function, CFG_BRIDGE_BUSES);
  if (buses == ABSENT_FUNCTION) return NO_SECONDARY_BUS;
  return buses >> SECONDARY_BUS_SHIFT & 0xFF;
}

// The switch group being collected while the scan walks the buses: a function joins it only
// on the bus its head (the upstream port) forwards to, so a switch elsewhere, even on the next
// bus, heads its own group.
struct SwitchGrouping {
  DeviceEntry* head = nullptr;
  unsigned head_secondary_bus = 0;

  // Puts a switch-family function into the current group (or a new one) and gives its role.
  void add_member(DeviceEntry& entry) {
    if (head != nullptr && entry.locator.bus != head_secondary_bus) head = nullptr;
    if (head == nullptr) {
      head = &entry;
      head_secondary_bus = entry.header_type != 0 ? secondary_bus(entry) : NO_SECONDARY_BUS;
    }
    entry.group_head = head;
    if (entry.header_type != 0) {
      entry.port_role = PORT_ROLE_BRIDGE;
    } else if (head == &entry) {
      entry.port_role = PORT_ROLE_LONE_ENDPOINT;
      head = nullptr;  // the next switch function starts a new group
    } else {
      entry.port_role = PORT_ROLE_GROUP_ENDPOINT;
    }
  }

  void note(DeviceEntry& entry) {
    if (is_switch_group_member(entry.chip_type)) {
      add_member(entry);
    } else {
      head = nullptr;  // any other function ends the group
    }
  }
};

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

}  // namespace

unsigned scan_pci_buses(DeviceList& list) {
  if (!list.empty()) return 0;
  SwitchGrouping grouping;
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
          grouping.note(*entry);
        }
        ++function;
      } while (multi_function);
    }
  }
  return added;
}

}  // namespace kvo::service
