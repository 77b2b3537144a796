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

std::uint32_t& base_slot() {
  static std::uint32_t base = ECAM_NOT_PROBED;
  return base;
}

[[nodiscard]] std::uint32_t read32(std::uint64_t address) {
  return phys_read(address, 4);
}

// A window base as stored; 0 cannot be told from "not probed" and names no window.
[[nodiscard]] std::uint32_t usable_base(std::uint32_t base) {
  return base == ECAM_NOT_PROBED ? ECAM_NOT_FOUND : base;
}

[[nodiscard]] std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The base from an MCFG the OS offers: its first allocation, or none without one.
[[nodiscard]] std::uint32_t base_from_offered_mcfg(const std::vector<std::uint8_t>& table) {
  if (table.size() < MCFG_FIRST_BASE + 4 || le32(table, 0) != MCFG_SIGNATURE) {
    return ECAM_NOT_FOUND;
  }
  return usable_base(le32(table, MCFG_FIRST_BASE));
}

[[nodiscard]] std::optional<std::uint64_t> find_root_pointer() {
  for (std::uint64_t at = BIOS_AREA_FIRST; at <= BIOS_AREA_LAST; at += ROOT_POINTER_ALIGN) {
    if (read32(at) == ROOT_POINTER_LOW && read32(at + 4) == ROOT_POINTER_HIGH) return at;
  }
  return std::nullopt;
}

// The MCFG base among the root table's entries; a root table of more than 20 is not searched.
[[nodiscard]] std::uint32_t base_from_root_table(std::uint64_t rsdt) {
  const std::uint32_t length = read32(rsdt + TABLE_LENGTH);
  if (length == 0) return ECAM_NOT_FOUND;
  const std::uint32_t count = (length - TABLE_HEADER_SIZE) / 4;  // wraps for lengths below 36
  if (count == 0 || count > RSDT_MAX_ENTRIES) return ECAM_NOT_FOUND;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t table = read32(rsdt + TABLE_HEADER_SIZE + 4 * i);
    if (read32(table) == MCFG_SIGNATURE) return usable_base(read32(table + MCFG_FIRST_BASE));
  }
  return ECAM_NOT_FOUND;
}

[[nodiscard]] std::uint32_t search_bios_area() {
  const std::optional<std::uint64_t> root_pointer = find_root_pointer();
  if (!root_pointer) return ECAM_NOT_FOUND;
  return base_from_root_table(read32(*root_pointer + ROOT_POINTER_RSDT));
}

}  // namespace

std::uint32_t ecam_base() {
  return base_slot();
}

void reset_ecam_base() {
  base_slot() = ECAM_NOT_PROBED;
}

void find_ecam_base() {
  base_slot() = ECAM_NOT_FOUND;
  const auto offered = platform::current_platform().acpi_table("MCFG");
  base_slot() = offered ? base_from_offered_mcfg(*offered) : search_bios_area();
}

}  // namespace kvo::hw
