// SPDX-License-Identifier: MIT
// Configuration mechanism #1: the address port 0xCF8 and the data port 0xCFC.
#include "sim/config_ports.h"

#include "platform.h"

namespace kvo::sim {
namespace {

constexpr std::uint32_t ADDRESS_ENABLE = 1u << 31;     // configuration cycle on 0xCFC
constexpr unsigned ADDRESS_BUS_SHIFT = 16;             // bus in bits 23:16
constexpr unsigned ADDRESS_DEVFN_SHIFT = 8;            // slot 15:11, function 10:8
constexpr std::uint32_t ADDRESS_REGISTER_MASK = 0xFC;  // dword register in bits 7:2

}  // namespace

std::uint32_t ConfigPorts::read(std::uint16_t port) {
  if (port == platform::CONFIG_ADDRESS_PORT) return address_;
  if (port != platform::CONFIG_DATA_PORT) return 0xFFFFFFFF;
  std::uint16_t offset = 0;
  SimFunction* function = selected(offset);
  return function == nullptr ? 0xFFFFFFFF : function->read_config(offset);
}

void ConfigPorts::write(std::uint16_t port, std::uint32_t value) {
  if (port == platform::CONFIG_ADDRESS_PORT) {
    address_ = value;
    return;
  }
  if (port != platform::CONFIG_DATA_PORT) return;
  std::uint16_t offset = 0;
  if (SimFunction* function = selected(offset)) function->write_config(offset, value);
}

SimFunction* ConfigPorts::selected(std::uint16_t& offset) const {
  if ((address_ & ADDRESS_ENABLE) == 0) return nullptr;
  offset = static_cast<std::uint16_t>(address_ & ADDRESS_REGISTER_MASK);
  return bus_.find(static_cast<std::uint8_t>(address_ >> ADDRESS_BUS_SHIFT),
                   static_cast<std::uint8_t>(address_ >> ADDRESS_DEVFN_SHIFT));
}

}  // namespace kvo::sim
