// SPDX-License-Identifier: MIT
// The PCI configuration registers and bits that the service, the bench and the capture share.
#pragma once

#include <cstdint>

namespace kvo::pci {

// Dwords of the standard configuration header.
inline constexpr std::uint16_t CFG_ID = 0x00;                  // vendor ID 15..0, device ID 31..16
inline constexpr std::uint16_t CFG_COMMAND_STATUS = 0x04;      // command 15..0, status 31..16
inline constexpr std::uint16_t CFG_CLASS_REVISION = 0x08;      // Revision ID 7..0, class 31..8
inline constexpr std::uint16_t CFG_HEADER = 0x0C;              // Header Type in bits 23..16
inline constexpr std::uint16_t CFG_BAR0 = 0x10;                // BAR i at 0x10 + 4 x i
inline constexpr std::uint16_t CFG_BRIDGE_BUSES = 0x18;        // bridge header: primary, secondary,
                                                               // subordinate bus
inline constexpr std::uint16_t CFG_SUBSYSTEM = 0x2C;           // subsystem vendor 15..0, ID 31..16
inline constexpr std::uint16_t CFG_CAPABILITY_POINTER = 0x34;  // bits 7..0: first capability
inline constexpr std::uint16_t CFG_INTERRUPT = 0x3C;           // interrupt line and pin
inline constexpr std::uint16_t DEVICE_SPECIFIC_START = 0x40;   // first dword after the header
inline constexpr std::uint16_t CFG_ID_REGISTER = 0xE0;  // KVO identification: vendor, chip type
inline constexpr std::uint16_t CFG_ID_REVISION = 0xE4;  // its chip revision in bits 7..0

// Command and status bits (dword 0x04).
inline constexpr std::uint32_t COMMAND_IO_SPACE = 1u << 0;            // I/O BARs decode
inline constexpr std::uint32_t COMMAND_MEMORY_SPACE = 1u << 1;        // memory BARs decode
inline constexpr std::uint32_t STATUS_CAPABILITY_LIST = 1u << 20;     // status bit 4
inline constexpr std::uint32_t STATUS_WRITE_ONE_CLEARS = 0xF8000000;  // status bits 15..11

inline constexpr unsigned SECONDARY_BUS_SHIFT = 8;  // dword 0x18: secondary bus in bits 15..8

// Header type (dword 0x0C).
inline constexpr std::uint32_t HEADER_TYPE_FIELD = 0x00FF0000;  // the header type byte
inline constexpr unsigned HEADER_TYPE_SHIFT = 16;
inline constexpr std::uint32_t HEADER_TYPE_MASK = 0x7F;           // header type without bit 7
inline constexpr std::uint32_t HEADER_MULTI_FUNCTION = 1u << 23;  // header type bit 7

// Base address register bits.
inline constexpr std::uint32_t BAR_IO_SPACE = 1u << 0;      // an I/O BAR
inline constexpr std::uint32_t BAR_TYPE_MASK = 3u << 1;     // bits 2..1: memory BAR type
inline constexpr std::uint32_t BAR_MEMORY_64 = 2u << 1;     // memory type 10b: 64-bit, two dwords
inline constexpr std::uint32_t BAR_PREFETCHABLE = 1u << 3;  // prefetchable memory
inline constexpr std::uint32_t BAR_FLAG_BITS = 0x0000000F;  // type and prefetch bits
inline constexpr std::uint32_t IO_BAR_ADDRESS_MASK = 0xFFFFFFFC;
inline constexpr std::uint32_t MEMORY_BAR_ADDRESS_MASK = 0xFFFFFFF0;

// Capability list entries.
inline constexpr std::uint32_t CAP_ID_MASK = 0xFF;  // bits 7..0: capability ID
inline constexpr unsigned CAP_NEXT_SHIFT = 8;       // bits 15..8: next pointer
inline constexpr unsigned MAX_CAPABILITIES = 48;    // dword slots above the header
inline constexpr std::uint8_t CAP_ID_PCI_EXPRESS = 0x10;

// PCI Express capability registers, as offsets from the capability.
inline constexpr std::uint16_t PCIE_CAPABILITIES = 0x00;         // Device/Port Type in 23..20
inline constexpr std::uint16_t PCIE_DEVICE_CAPABILITIES = 0x04;  // Max_Payload_Size supported
inline constexpr std::uint16_t PCIE_DEVICE_CONTROL = 0x08;       // Max_Payload_Size in 7..5
inline constexpr std::uint16_t PCIE_LINK_CAPABILITIES = 0x0C;    // Port Number in 31..24
inline constexpr std::uint16_t PCIE_LINK_STATUS = 0x10;      // Link Control 15..0, Status 31..16
inline constexpr std::uint16_t PCIE_CAPABILITY_SIZE = 0x14;  // header to Link Status
inline constexpr unsigned LINK_PORT_NUMBER_SHIFT = 24;       // Link Capabilities bits 31..24
inline constexpr std::uint32_t LARGEST_PAYLOAD_CODE = 5;     // 4096 bytes; 6 and 7 are reserved

}  // namespace kvo::pci
