// SPDX-License-Identifier: MIT
// Switch register space: the group head's BAR 0, with a window per port of the group.
#include "entry_access.h"
#include "pci_config_registers.h"
#include "register_access.h"
#include "register_window.h"

namespace kvo::hw {
namespace {

inline constexpr std::uint32_t SWITCH_LAST_OFFSET = 0x11FFF;     // tested before the port offset
inline constexpr std::uint32_t PORT_WINDOW_SIZE = 0x1000;        // one bridge port's registers
inline constexpr std::uint32_t GROUP_ENDPOINT_WINDOW = 0x10000;  // endpoint of another's group
inline constexpr std::uint32_t LONE_ENDPOINT_WINDOW = 0x11000;   // endpoint heading its group

// The function's port number, read from Link Capabilities on first need (0 without one).
std::uint8_t port_number(DeviceEntry& entry) {
  if (entry.port_number != PORT_NUMBER_NOT_READ) return entry.port_number;
  entry.port_number = 0;
  const std::uint16_t capability = find_capability(entry, CAP_ID_PCI_EXPRESS);
  if (capability != 0) {
    const auto link_capabilities =
        entry_cfg_read(entry, static_cast<std::uint16_t>(capability + pci::PCIE_LINK_CAPABILITIES));
    entry.port_number = static_cast<std::uint8_t>(link_capabilities >> pci::LINK_PORT_NUMBER_SHIFT);
  }
  return entry.port_number;
}

[[nodiscard]] std::uint32_t port_window(DeviceEntry& entry) {
  switch (entry.port_role) {
    case PORT_ROLE_BRIDGE:
      return port_number(entry) * PORT_WINDOW_SIZE;
    case PORT_ROLE_GROUP_ENDPOINT:
      return GROUP_ENDPOINT_WINDOW;
    case PORT_ROLE_LONE_ENDPOINT:
      return LONE_ENDPOINT_WINDOW;
  }
  return 0;
}

// Checks the access and gives the offset it reaches in the group head's window, or the refusal.
[[nodiscard]] StatusCode switch_offset(DeviceEntry& entry, std::uint32_t offset, bool port_relative,
                                       std::uint64_t& reached) {
  if (offset > SWITCH_LAST_OFFSET) return STATUS_BAD_OFFSET;
  if (entry.group_head == nullptr) return STATUS_BAD_VALUE;
  if (!register_space_ready(*entry.group_head)) return STATUS_MAP_FAILED;
  reached = offset;
  if (port_relative) reached += port_window(entry);
  return STATUS_SUCCESS;
}

}  // namespace

std::uint32_t switch_register_read(DeviceEntry& entry, std::uint32_t offset, StatusCode* status,
                                   bool port_relative) {
  std::uint64_t reached = 0;
  const StatusCode result = switch_offset(entry, offset, port_relative, reached);
  if (result != STATUS_SUCCESS) {
    store_status(status, result);
    return result == STATUS_MAP_FAILED ? 0 : 0xFFFFFFFF;
  }
  StatusCode read = STATUS_SUCCESS;
  const std::uint32_t value = bar_register_read(*entry.group_head, reached, read);
  store_status(status, read);
  return value;
}

StatusCode switch_register_write(DeviceEntry& entry, std::uint32_t offset, std::uint32_t value,
                                 bool port_relative) {
  std::uint64_t reached = 0;
  const StatusCode result = switch_offset(entry, offset, port_relative, reached);
  if (result != STATUS_SUCCESS) return result;
  return bar_register_write(*entry.group_head, reached, value);
}

}  // namespace kvo::hw
