// SPDX-License-Identifier: MIT
// Rows of the configuration, register and reset messages.
#include "config_access.h"
#include "device_reset.h"
#include "message_table.h"
#include "register_access.h"
#include "service.h"

namespace kvo::service {
namespace {

using ConfigRead = StatusCode (*)(std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t,
                                  std::uint32_t&);
using ConfigWrite = StatusCode (*)(std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t,
                                   std::uint32_t);

[[nodiscard]] std::uint32_t low32(std::uint64_t field) {
  return static_cast<std::uint32_t>(field);
}
[[nodiscard]] std::uint16_t config_offset(const ServiceRequest& r) {
  return static_cast<std::uint16_t>(r.param);
}

// The read fills the low half of value; a read refused for its offset leaves it as it was.
template <ConfigRead read>
void serve_config_read(ServiceRequest& r) {
  std::uint32_t dword = low32(r.value);
  r.status = read(r.locator.bus, r.locator.slot, r.locator.function, config_offset(r), dword);
  r.value = with_low<32>(r.value, dword);
}

template <ConfigWrite write>
void serve_config_write(ServiceRequest& r) {
  r.status =
      write(r.locator.bus, r.locator.slot, r.locator.function, config_offset(r), low32(r.value));
}

// The read handler stores the status itself; value gets the dword with a zero high half.
template <bool port_relative>
void serve_register_read(ServiceRequest& r) {
  StatusCode status = r.status;
  r.value =
      hw::register_read_handler(device_list(), r.locator, low32(r.param), &status, port_relative);
  r.status = status;
}

template <bool port_relative>
void serve_register_write(ServiceRequest& r) {
  r.status = hw::register_write_handler(device_list(), r.locator, low32(r.param), low32(r.value),
                                        port_relative);
}

void serve_device_reset(ServiceRequest& r) {
  r.status = hw::device_reset_handler(device_list(), r.locator);
}

}  // namespace

void add_hardware_messages(MessageTable& table) {
  table[MSG_DEVICE_RESET] = serve_device_reset;
  table[MSG_CONFIG_READ] = serve_config_read<hw::pci_cfg_read>;
  table[MSG_CONFIG_WRITE] = serve_config_write<hw::pci_cfg_write>;
  table[MSG_CONFIG_READ_DIRECT] = serve_config_read<hw::pci_cfg_read_direct>;
  table[MSG_CONFIG_WRITE_DIRECT] = serve_config_write<hw::pci_cfg_write_direct>;
  table[MSG_REGISTER_READ] = serve_register_read<true>;
  table[MSG_REGISTER_WRITE] = serve_register_write<true>;
  table[MSG_MAPPED_REGISTER_READ] = serve_register_read<false>;
  table[MSG_MAPPED_REGISTER_WRITE] = serve_register_write<false>;
}

}  // namespace kvo::service
