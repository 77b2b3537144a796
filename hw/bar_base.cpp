// SPDX-License-Identifier: MIT
// The register-space base of a function: its memory BAR, whole, kept in the entry once it is
// known to be reachable.
#include "config_access.h"
#include "entry_access.h"
#include "pci_config_registers.h"
#include "physical_memory.h"
#include "platform.h"
#include "register_access.h"
#include "register_span.h"
#include "register_window.h"

namespace kvo::hw {
namespace {

using namespace pci;

inline constexpr std::uint32_t ALL_ONES = 0xFFFFFFFF;  // what an absent or failed read gives

[[nodiscard]] bool read_dword(const DeviceEntry& entry, std::uint16_t offset,
                              std::uint32_t& value) {
  const DeviceLocator& at = entry.locator;
  return pci_cfg_read(at.bus, at.slot, at.function, offset, value) == STATUS_SUCCESS &&
         value != ALL_ONES;
}

// The memory BAR at `index` as one 64-bit address; 0 for an I/O BAR, a BAR that reads all
// ones or cannot be read, and a 64-bit BAR without room for its upper dword.
[[nodiscard]] std::uint64_t memory_bar_address(const DeviceEntry& entry, int index) {
  const auto offset = static_cast<std::uint16_t>(CFG_BAR0 + 4 * index);
  std::uint32_t low = 0;
  if (!read_dword(entry, offset, low) || (low & BAR_IO_SPACE) != 0) return 0;
  std::uint64_t address = low & ~BAR_FLAG_BITS;
  if ((low & BAR_TYPE_MASK) == BAR_MEMORY_64) {
    std::uint32_t high = 0;
    if (index + 1 >= BAR_COUNT || !read_dword(entry, offset + 4, high)) return 0;
    address |= std::uint64_t{high} << 32;
  }
  return address;
}

[[nodiscard]] bool memory_decoding_on(const DeviceEntry& entry) {
  std::uint32_t command = 0;
  return read_dword(entry, CFG_COMMAND_STATUS, command) && (command & COMMAND_MEMORY_SPACE) != 0;
}

// The bytes of the register window at `base`: the resource the platform lists for the BAR,
// which must start where the BAR points and hold every register the chip's paths use; 0 when
// it does not. Unbounded where the platform lists no BARs.
[[nodiscard]] std::uint64_t register_window_size(const DeviceEntry& entry, int index,
                                                 std::uint64_t base) {
  const auto listed = platform::current_platform().listed_bar(entry.locator.bus, devfn_of(entry),
                                                              static_cast<unsigned>(index));
  if (!listed) return UNBOUNDED_WINDOW;
  if (listed->address != base || listed->size < chip_register_span(entry.chip_type)) return 0;
  return listed->size;
}

}  // namespace

StatusCode fetch_bar_base(DeviceEntry& entry, int index) {
  if (index < 0 || index >= BAR_COUNT) return STATUS_BAD_INDEX;
  const std::uint64_t base = memory_bar_address(entry, index);
  // Unassigned, not memory, unreadable, not decoded, not the listed resource, too small or
  // not mappable: nothing to reach, and nothing cached, so every access is refused alike.
  if (base == 0 || !memory_decoding_on(entry)) return STATUS_MAP_FAILED;
  const std::uint64_t size = register_window_size(entry, index, base);
  if (size < REGISTER_BYTES || !register_window_reachable(entry, index, base)) {
    return STATUS_MAP_FAILED;
  }
  entry.bars[index].access_base = base;
  entry.bars[index].access_size = size;
  return STATUS_SUCCESS;
}

[[nodiscard]] bool register_space_ready(DeviceEntry& entry) {
  return entry.bars[0].access_base != 0 || fetch_bar_base(entry, 0) == STATUS_SUCCESS;
}

}  // namespace kvo::hw
