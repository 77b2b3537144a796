// SPDX-License-Identifier: MIT
// The bus numbers firmware gives the bridges of a simulated machine.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "pci_config_registers.h"
#include "sim/machine_description.h"

namespace kvo::sim {

using pci::CFG_BRIDGE_BUSES;

// Dword 0x18 of every bridge (header type 1) whose `config` does not preset it, numbered as
// firmware numbers buses: depth first, each bridge taking the next free bus as its secondary
// bus and covering the buses behind it up to its subordinate bus. The devices on a bus that no
// bridge leads to are a tree of their own, numbered from that bus on.
[[nodiscard]] std::map<Location, std::uint32_t> firmware_bus_numbers(
    const std::vector<DeviceDescription>& devices);

}  // namespace kvo::sim
