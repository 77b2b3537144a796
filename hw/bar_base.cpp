// The register-space base of a function: its BAR as read, flag bits cleared, kept in the entry.
#include "entry_access.h"
#include "register_access.h"

namespace kvo::hw {
namespace {

inline constexpr std::uint16_t FIRST_BAR = 0x10;            // configuration dword of BAR 0
inline constexpr std::uint32_t BAR_FLAG_BITS = 0x0000000F;  // type and prefetch bits of a BAR

}  // namespace

StatusCode fetch_bar_base(DeviceEntry& entry, int index) {
  if (index < 0 || index >= BAR_COUNT) return STATUS_BAD_INDEX;
  const auto offset = static_cast<std::uint16_t>(FIRST_BAR + 4 * index);
  const std::uint32_t base = entry_cfg_read(entry, offset) & ~BAR_FLAG_BITS;
  if (base == 0) return STATUS_MAP_FAILED;  // unassigned: nothing to reach, nothing cached
  entry.bars[index].access_base = base;
  return STATUS_SUCCESS;
}

[[nodiscard]] bool register_space_ready(DeviceEntry& entry) {
  return entry.bars[0].access_base != 0 || fetch_bar_base(entry, 0) == STATUS_SUCCESS;
}

}  // namespace kvo::hw
