// Where the machine builds a function's read-only configuration fields from its machine-file keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/config_space.h"
#include "sim/machine_description.h"

namespace kvo::sim {

inline constexpr std::uint16_t CFG_ID = 0x00;              // vendor (15:0), device (31:16)
inline constexpr std::uint16_t CFG_COMMAND_STATUS = 0x04;  // command (15:0), status (31:16)
inline constexpr std::uint16_t CFG_CLASS_REVISION = 0x08;  // revision (7:0), class (31:8)
inline constexpr std::uint16_t CFG_HEADER = 0x0C;          // header type in bits 23:16
inline constexpr std::uint16_t CFG_BAR0 = 0x10;            // first base address register
inline constexpr std::uint16_t CFG_SUBSYSTEM = 0x2C;       // subsystem vendor (15:0), id (31:16)
inline constexpr std::uint16_t CFG_CAPABILITY_POINTER = 0x34;
inline constexpr std::uint16_t CFG_ID_REGISTER = 0xE0;  // vendor-specific identification
inline constexpr std::uint16_t CFG_ID_REVISION = 0xE4;  // its revision in bits 7:0

inline constexpr std::uint32_t COMMAND_IO_SPACE = 1u << 0;         // command bit 0: I/O BARs decode
inline constexpr std::uint32_t COMMAND_MEMORY_SPACE = 1u << 1;     // bit 1: memory BARs decode
inline constexpr std::uint32_t STATUS_CAPABILITY_LIST = 1u << 20;  // status bit 4
inline constexpr std::uint32_t STATUS_WRITE_ONE_CLEARS = 0xF8000000;  // status bits 15:11
inline constexpr std::uint32_t HEADER_MULTI_FUNCTION = 1u << 23;      // header type bit 7
inline constexpr std::uint32_t HEADER_TYPE_FIELD = 0x00FF0000;  // dword 0x0C: header type byte

inline constexpr std::uint32_t BAR_IO_SPACE = 1u << 0;      // I/O BAR
inline constexpr std::uint32_t BAR_MEMORY_64 = 2u << 1;     // memory BAR type 10: 64-bit
inline constexpr std::uint32_t BAR_PREFETCHABLE = 1u << 3;  // prefetchable memory

inline constexpr std::uint8_t PCIE_CAPABILITY_ID = 0x10;
inline constexpr std::uint16_t PCIE_CAPABILITY_SIZE = 0x14;  // header to Link Status
inline constexpr std::uint16_t PCIE_DEVICE_CAPABILITIES = 0x04;
inline constexpr std::uint16_t PCIE_DEVICE_CONTROL = 0x08;
inline constexpr std::uint16_t PCIE_LINK_CAPABILITIES = 0x0C;
inline constexpr std::uint16_t PCIE_LINK_STATUS = 0x10;  // Link Control (15:0), Status (31:16)

// BAR registers a header type has: 2 for a bridge (type 1), 6 otherwise.
[[nodiscard]] unsigned bar_register_count(std::uint8_t header_type);
// Registers a BAR takes: 2 for a 64-bit memory BAR, else 1.
[[nodiscard]] unsigned bar_register_span(const BarDescription& bar);
// Max_Payload_Size encoding of a payload in bytes (128 -> 0 ... 4096 -> 5).
[[nodiscard]] std::uint32_t max_payload_code(std::uint32_t bytes);

// The field the machine builds at a configuration dword (e.g. "BAR 2", "id_register"), or
// nothing when the dword is plain storage that a `config` preset may set.
[[nodiscard]] std::optional<std::string> built_field_at(const DeviceDescription& desc,
                                                        std::uint16_t offset);

// The initial configuration space of a function: identity, BARs (`bars`, which may add the
// model's default BAR 0 to the listed ones), the PCI Express capability, the identification
// registers and the presets.
[[nodiscard]] ConfigSpace build_config_space(const DeviceDescription& desc,
                                             const std::vector<BarDescription>& bars,
                                             bool multi_function);

}  // namespace kvo::sim
