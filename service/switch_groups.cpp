// SPDX-License-Identifier: MIT
// Switch groups formed from the topology alone: upstream ports, the buses they forward to, and
// the ports and functions of the same switch there.
#include "switch_groups.h"

#include <map>
#include <vector>

#include "config_access.h"
#include "entry_access.h"
#include "pci_header.h"
#include "platform.h"
#include "register_access.h"

namespace kvo::service {
namespace {

constexpr unsigned PORT_TYPE_SHIFT = 20;               // PCI Express capabilities: Device/Port Type
constexpr std::uint32_t PORT_TYPE_MASK = 0xF;          // in bits 23..20
constexpr std::uint8_t PORT_TYPE_UPSTREAM = 5;         // upstream port of a switch
constexpr unsigned NO_SECONDARY_BUS = 0x100;           // no bus a scanned function can sit on
constexpr std::uint16_t CFG_BAR0_HIGH = CFG_BAR0 + 4;  // upper dword of a 64-bit BAR 0

// What the grouping needs to know of one switch-family function.
struct SwitchFunction {
  DeviceEntry* entry;
  std::uint8_t port_type;
  bool own_bar;            // BAR 0 holds an address, or the platform lists one for it
  unsigned secondary_bus;  // of an upstream port with a bridge header; else none
};

std::uint8_t port_type_of(const DeviceEntry& entry) {
  const std::uint16_t capability = hw::find_capability(entry, CAP_ID_PCI_EXPRESS);
  if (capability == 0) return PORT_TYPE_NONE;
  const std::uint32_t capabilities =
      hw::entry_cfg_read(entry, static_cast<std::uint16_t>(capability + PCIE_CAPABILITIES));
  return static_cast<std::uint8_t>(capabilities >> PORT_TYPE_SHIFT & PORT_TYPE_MASK);
}

// BAR 0 names registers of the function's own: its register holds an address (either half of
// a 64-bit one), or the platform lists a memory range for it. A BAR that cannot be read names
// none.
bool has_own_bar(const DeviceEntry& entry) {
  const std::uint32_t low = hw::entry_cfg_read(entry, CFG_BAR0);
  if (low != ABSENT_FUNCTION) {
    const std::uint32_t mask =
        (low & BAR_IO_SPACE) != 0 ? IO_BAR_ADDRESS_MASK : MEMORY_BAR_ADDRESS_MASK;
    if ((low & mask) != 0) return true;
    if ((low & (BAR_IO_SPACE | BAR_TYPE_MASK)) == BAR_MEMORY_64) {
      const std::uint32_t high = hw::entry_cfg_read(entry, CFG_BAR0_HIGH);
      if (high != 0 && high != ABSENT_FUNCTION) return true;
    }
  }
  const auto listed =
      platform::current_platform().listed_bar(entry.locator.bus, hw::devfn_of(entry), 0);
  return listed && listed->address != 0;
}

unsigned secondary_bus_of(const DeviceEntry& entry, std::uint8_t port_type) {
  if (port_type != PORT_TYPE_UPSTREAM || entry.header_type == 0) return NO_SECONDARY_BUS;
  const std::uint32_t buses = hw::entry_cfg_read(entry, CFG_BRIDGE_BUSES);
  if (buses == ABSENT_FUNCTION) return NO_SECONDARY_BUS;
  const unsigned secondary = buses >> SECONDARY_BUS_SHIFT & 0xFF;
  // A bridge forwards to a bus beyond its own; one that names its own bus or one before it
  // proves nothing about what sits there.
  return secondary > entry.locator.bus ? secondary : NO_SECONDARY_BUS;
}

bool same_ids(const DeviceEntry& a, const DeviceEntry& b) {
  return a.locator.vendor_id == b.locator.vendor_id && a.locator.device_id == b.locator.device_id;
}

// The upstream port whose group the function joins; nullptr when the topology proves none.
DeviceEntry* proven_head(const SwitchFunction& function,
                         const std::map<unsigned, std::vector<DeviceEntry*>>& heads_by_bus) {
  const auto claimed = heads_by_bus.find(function.entry->locator.bus);
  if (claimed == heads_by_bus.end() || claimed->second.size() != 1) return nullptr;
  DeviceEntry* head = claimed->second.front();
  if (!same_ids(*head, *function.entry)) return nullptr;
  const bool downstream_port = function.port_type == PORT_TYPE_DOWNSTREAM;
  const bool plain_function = function.entry->header_type == 0 && !function.own_bar;
  return downstream_port || plain_function ? head : nullptr;
}

void head_own_group(DeviceEntry& entry) {
  entry.group_head = &entry;
  entry.port_role = entry.header_type != 0 ? PORT_ROLE_BRIDGE : PORT_ROLE_LONE_ENDPOINT;
}

void join_group(DeviceEntry& entry, DeviceEntry& head) {
  entry.group_head = &head;
  entry.port_role = entry.header_type != 0 ? PORT_ROLE_BRIDGE : PORT_ROLE_GROUP_ENDPOINT;
}

void belong_to_no_switch(DeviceEntry& entry) {
  entry.group_head = nullptr;
  entry.port_role = PORT_ROLE_BRIDGE;
}

}  // namespace

void form_switch_groups(DeviceList& list) {
  std::vector<SwitchFunction> functions;
  std::map<unsigned, std::vector<DeviceEntry*>> heads_by_bus;  // secondary bus -> its heads
  for (DeviceEntry* e = list.head(); e != nullptr; e = e->next) {
    if (!is_switch_group_member(e->chip_type)) continue;
    const std::uint8_t port_type = port_type_of(*e);
    const SwitchFunction function{e, port_type, has_own_bar(*e), secondary_bus_of(*e, port_type)};
    if (function.secondary_bus != NO_SECONDARY_BUS) {
      heads_by_bus[function.secondary_bus].push_back(e);
    }
    functions.push_back(function);
  }
  for (const SwitchFunction& function : functions) {
    DeviceEntry& entry = *function.entry;
    if (function.port_type == PORT_TYPE_UPSTREAM) {
      head_own_group(entry);
    } else if (DeviceEntry* head = proven_head(function, heads_by_bus)) {
      join_group(entry, *head);
    } else if (function.own_bar) {
      head_own_group(entry);
    } else {
      belong_to_no_switch(entry);
    }
  }
}

}  // namespace kvo::service
