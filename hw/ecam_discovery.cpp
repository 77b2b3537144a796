// SPDX-License-Identifier: MIT
// Discovery of the ECAM window: the OS's MCFG when offered, else root pointer, RSDT, MCFG.
#include "ecam_discovery.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "physical_memory.h"
#include "platform.h"

namespace kvo::hw {
namespace {

inline constexpr std::uint64_t BIOS_AREA_FIRST = 0xE0000;       // first root pointer candidate
inline constexpr std::uint64_t BIOS_AREA_LAST = 0xFFFF0;        // last root pointer candidate
inline constexpr std::uint64_t ROOT_POINTER_ALIGN = 16;         // candidates sit on 16 bytes
inline constexpr std::uint32_t ROOT_POINTER_LOW = 0x20445352;   // "RSD " little endian
inline constexpr std::uint32_t ROOT_POINTER_HIGH = 0x20525450;  // "PTR " little endian
inline constexpr std::uint64_t ROOT_POINTER_RSDT = 16;          // 32-bit RSDT address
inline constexpr std::uint64_t TABLE_LENGTH = 4;                // length field of a table header
inline constexpr std::uint32_t TABLE_HEADER_SIZE = 36;          // standard ACPI table header
inline constexpr std::uint32_t RSDT_MAX_ENTRIES = 20;        // larger root tables are not searched
inline constexpr std::uint32_t MCFG_SIGNATURE = 0x4746434D;  // "MCFG" little endian
inline constexpr std::size_t MCFG_FIRST_BASE = 44;           // first allocation's base address

inline constexpr std::uint32_t MCFG_SIZE_LIMIT = 64 * 1024;  // far more than any real MCFG

struct EcamState {
  bool probed = false;
  platform::EcamMap map;
};

EcamState& state() {
  static EcamState ecam;
  return ecam;
}

[[nodiscard]] std::uint32_t read32(std::uint64_t address) {
  return phys_read(address, 4);
}

// The MCFG at a physical address, read dword by dword up to its length (64 KiB at most).
[[nodiscard]] std::vector<std::uint8_t> read_mcfg_at(std::uint64_t table) {
  const std::uint32_t length = read32(table + TABLE_LENGTH);
  if (length < MCFG_FIRST_BASE || length > MCFG_SIZE_LIMIT) return {};
  std::vector<std::uint8_t> bytes(length, 0);
  for (std::uint32_t at = 0; at + 4 <= length; at += 4) {
    const std::uint32_t dword = read32(table + at);
    for (unsigned i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(dword >> (8 * i));
  }
  return bytes;
}

[[nodiscard]] std::optional<std::uint64_t> find_root_pointer() {
  for (std::uint64_t at = BIOS_AREA_FIRST; at <= BIOS_AREA_LAST; at += ROOT_POINTER_ALIGN) {
    if (read32(at) == ROOT_POINTER_LOW && read32(at + 4) == ROOT_POINTER_HIGH) return at;
  }
  return std::nullopt;
}

// The MCFG among the root table's entries; a root table of more than 20 is not searched.
[[nodiscard]] std::vector<platform::EcamAllocation> windows_from_root_table(std::uint64_t rsdt) {
  const std::uint32_t length = read32(rsdt + TABLE_LENGTH);
  if (length == 0) return {};
  const std::uint32_t count = (length - TABLE_HEADER_SIZE) / 4;  // wraps for lengths below 36
  if (count == 0 || count > RSDT_MAX_ENTRIES) return {};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t table = read32(rsdt + TABLE_HEADER_SIZE + 4 * i);
    if (read32(table) == MCFG_SIGNATURE) return platform::mcfg_allocations(read_mcfg_at(table));
  }
  return {};
}

[[nodiscard]] std::vector<platform::EcamAllocation> search_bios_area() {
  const std::optional<std::uint64_t> root_pointer = find_root_pointer();
  if (!root_pointer) return {};
  return windows_from_root_table(read32(*root_pointer + ROOT_POINTER_RSDT));
}

}  // namespace

std::uint32_t ecam_base() {
  const EcamState& ecam = state();
  if (!ecam.probed) return ECAM_NOT_PROBED;
  if (ecam.map.windows.empty()) return ECAM_NOT_FOUND;
  return static_cast<std::uint32_t>(ecam.map.windows.front().base);
}

std::optional<std::uint64_t> ecam_window_base(std::uint8_t bus) {
  if (!state().probed) find_ecam_base();
  const platform::EcamAllocation* window = platform::ecam_window_for_bus(state().map, bus);
  if (window == nullptr) return std::nullopt;
  return window->base;
}

void reset_ecam_base() {
  state() = EcamState{};
}

void find_ecam_base() {
  EcamState& ecam = state();
  ecam.probed = true;
  const auto offered = platform::current_platform().acpi_table("MCFG");
  ecam.map =
      platform::ecam_map(offered ? platform::mcfg_allocations(*offered) : search_bios_area());
}

}  // namespace kvo::hw
