// Search of a function's PCI capability list, bounded so that a looping list ends.
#include "entry_access.h"
#include "register_access.h"

namespace kvo::hw {
namespace {

inline constexpr std::uint16_t CAPABILITIES_POINTER = 0x34;  // bits 15..0: first capability
inline constexpr unsigned MAX_CAPABILITIES = 48;             // dword slots above the header
inline constexpr std::uint32_t CAP_ID_MASK = 0xFF;           // bits 7..0: capability ID
inline constexpr unsigned CAP_NEXT_SHIFT = 8;                // bits 15..8: next pointer

}  // namespace

std::uint16_t find_capability(const DeviceEntry& entry, std::uint8_t capability_id) {
  const std::uint32_t pointer_dword = entry_cfg_read(entry, CAPABILITIES_POINTER);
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
