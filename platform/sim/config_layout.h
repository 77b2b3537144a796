// SPDX-License-Identifier: MIT
// Where the machine builds a function's read-only configuration fields from its machine-file keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pci_config_registers.h"
#include "sim/config_space.h"
#include "sim/machine_description.h"

namespace kvo::sim {

// The configuration registers and bits of every PCI function.
using namespace pci;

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
