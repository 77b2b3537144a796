// SPDX-License-Identifier: MIT
// PCI configuration access: the PCI BIOS path, the direct port path and the ECAM window.
#pragma once

#include <cstdint>

#include "status_code.h"

namespace kvo::hw {

inline constexpr std::uint16_t EXTENDED_CONFIG_START = 0x100;  // offsets from here use ECAM
inline constexpr std::uint16_t CONFIG_SPACE_SIZE = 0x1000;     // one function's space

// Reads fill `value`; a failed BIOS read gives 0xFFFFFFFF and STATUS_CONFIG_FAILED.
[[nodiscard]] StatusCode pci_cfg_read(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                                      std::uint16_t offset, std::uint32_t& value);
StatusCode pci_cfg_write(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                         std::uint16_t offset, std::uint32_t value);
[[nodiscard]] StatusCode pci_cfg_read_direct(std::uint8_t bus, std::uint8_t slot,
                                             std::uint8_t function, std::uint16_t offset,
                                             std::uint32_t& value);
StatusCode pci_cfg_write_direct(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                                std::uint16_t offset, std::uint32_t value);
[[nodiscard]] StatusCode ecam_cfg_read(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                                       std::uint16_t offset, std::uint32_t& value);
StatusCode ecam_cfg_write(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                          std::uint16_t offset, std::uint32_t value);

// Convenience for callers that do not look at the status: the dword, all ones on failure.
[[nodiscard]] std::uint32_t cfg_read(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                                     std::uint16_t offset);

}  // namespace kvo::hw
