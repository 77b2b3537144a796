// SPDX-License-Identifier: MIT
// Reading what a capture records of each PCI function: configuration dwords, BARs, chip type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_locator.h"
#include "platform.h"

namespace kvo::app {

inline constexpr std::size_t STANDARD_CONFIG_DWORDS = 64;  // dwords 0x00 to 0xFC

struct CapturedFunction {
  std::uint8_t bus = 0;
  std::uint8_t slot = 0;
  std::uint8_t function = 0;
  // Each standard configuration dword as read; nothing where the read failed.
  std::array<std::optional<std::uint32_t>, STANDARD_CONFIG_DWORDS> config{};
  std::vector<platform::BarResource> bars;  // as the platform reports them
  // BARs the machine file leaves out because they overlap another function's, and why.
  std::vector<platform::BarResource> dropped_bars;
  std::string dropped_because;
  // The service's view: set for the functions its bus scan lists.
  std::optional<DeviceLocator> locator;
  std::uint32_t chip_type = 0;  // 0: not a KVO chip
  std::uint8_t chip_revision = 0;

  [[nodiscard]] std::optional<std::uint32_t> dword(std::uint16_t offset) const {
    return config[offset / 4];
  }
  // Dword 0 was read and names a function (not the all-ones of an empty slot).
  [[nodiscard]] bool readable() const { return config[0].has_value() && *config[0] != 0xFFFFFFFF; }
};

// Every function the platform shows or the bus scan finds, in bus, slot and function order,
// with its standard configuration space read dword by dword. Only reads.
[[nodiscard]] std::vector<CapturedFunction> read_captured_functions();

}  // namespace kvo::app
