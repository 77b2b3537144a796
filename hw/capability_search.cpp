// SPDX-License-Identifier: MIT
// Search of a function's PCI capability list, bounded so that a looping list ends.
#include "entry_access.h"
#include "pci_config_registers.h"
#include "register_access.h"

namespace kvo::hw {

using pci::CAP_ID_MASK;
using pci::CAP_NEXT_SHIFT;
using pci::MAX_CAPABILITIES;

std::uint16_t find_capability(const DeviceEntry& entry, std::uint8_t capability_id) {
  const std::uint32_t pointer_dword = entry_cfg_read(entry, pci::CFG_CAPABILITY_POINTER);
  if (pointer_dword == 0xFFFFFFFF) return 0;
  auto pointer = static_cast<std::uint16_t>(pointer_dword);
  for (unsigned seen = 0; pointer != 0 && seen < MAX_CAPABILITIES; ++seen) {
    const std::uint32_t header = entry_cfg_read(entry, pointer);
    if ((header & CAP_ID_MASK) == capability_id) return pointer;
    pointer = static_cast<std::uint16_t>((header >> CAP_NEXT_SHIFT) & 0xFF);
  }
  return 0;
}

}  // namespace kvo::hw
