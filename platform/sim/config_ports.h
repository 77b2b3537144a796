// SPDX-License-Identifier: MIT
// Configuration mechanism #1: the address port 0xCF8 and the data port 0xCFC.
#pragma once

#include <cstdint>

#include "sim/pci_bus.h"

namespace kvo::sim {

class ConfigPorts {
 public:
  explicit ConfigPorts(PciBus& bus) : bus_(bus) {}

  // Other ports read all ones and drop writes.
  [[nodiscard]] std::uint32_t read(std::uint16_t port);
  void write(std::uint16_t port, std::uint32_t value);

 private:
  // The function the address port selects (nullptr: disabled or absent), and its register.
  [[nodiscard]] SimFunction* selected(std::uint16_t& offset) const;

  PciBus& bus_;
  std::uint32_t address_ = 0;  // what was last written to 0xCF8
};

}  // namespace kvo::sim
