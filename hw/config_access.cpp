// SPDX-License-Identifier: MIT
// PCI configuration access: the PCI BIOS path, the direct port path and the ECAM window.
#include "config_access.h"

#include "ecam_discovery.h"
#include "physical_memory.h"
#include "platform.h"

namespace kvo::hw {
namespace {

inline constexpr std::uint32_t ALL_ONES = 0xFFFFFFFF;       // a failed read; an absent function
inline constexpr std::uint8_t MAX_SLOT = 31;                // device numbers 0..31
inline constexpr std::uint8_t MAX_FUNCTION = 7;             // function numbers 0..7
inline constexpr std::uint32_t CONFIG_ENABLE = 0x80000000;  // CONFIG_ADDRESS bit 31: enable
inline constexpr unsigned ADDRESS_BUS_SHIFT = 16;           // CONFIG_ADDRESS bits 23..16
inline constexpr unsigned ADDRESS_SLOT_SHIFT = 11;          // CONFIG_ADDRESS bits 15..11
inline constexpr unsigned ADDRESS_FUNCTION_SHIFT = 8;       // CONFIG_ADDRESS bits 10..8
inline constexpr unsigned ECAM_BUS_SHIFT = 20;              // window address bits 27..20
inline constexpr unsigned ECAM_SLOT_SHIFT = 15;             // window address bits 19..15
inline constexpr unsigned ECAM_FUNCTION_SHIFT = 12;         // window address bits 14..12

// A slot or function out of range would spill into the neighbouring address bits.
[[nodiscard]] bool is_valid_function(std::uint8_t slot, std::uint8_t function) {
  // Slot 32 shifted left by 11 would set bit 16 and select bus 1; function 8 shifted left by 8
  // would set bit 11 and select the next slot.
  return slot <= MAX_SLOT && function <= MAX_FUNCTION;
}

// Offsets 0 to 0xFF fit below the function bits of CONFIG_ADDRESS; 0x100 would already change the
// function number, so it goes through the ECAM window.
[[nodiscard]] bool is_standard_offset(std::uint16_t offset) {
  return offset < EXTENDED_CONFIG_START;
}

// Slot 3, function 2 gives 3 * 8 + 2 = 0x1A, the one-byte form the BIOS calls take.
[[nodiscard]] std::uint8_t device_function_byte(std::uint8_t slot, std::uint8_t function) {
  return static_cast<std::uint8_t>(slot << 3 | (function & 7));
}

// The offset is ORed in as given, so callers must have sent offsets from 0x100 up elsewhere and
// checked slot and function. Bus 1, slot 3, function 2, offset 0x10 gives 0x80011A10.
[[nodiscard]] std::uint32_t config_address(std::uint8_t bus, std::uint8_t slot,
                                           std::uint8_t function, std::uint16_t offset) {
  return CONFIG_ENABLE | std::uint32_t{bus} << ADDRESS_BUS_SHIFT |
         std::uint32_t{slot} << ADDRESS_SLOT_SHIFT |
         std::uint32_t{function} << ADDRESS_FUNCTION_SHIFT | offset;
}

// Checks an extended access and runs the discovery once; the window address or a refusal.
[[nodiscard]] StatusCode ecam_address(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                                      std::uint16_t offset, std::uint64_t& address) {
  // Tested before slot and function, so a bad offset is the status reported when both are wrong,
  // and ecam_cfg_read relies on that status to leave its output alone. 0x102 is refused; 0xFFC is
  // the last offset accepted.
  if (offset % 4 != 0 || offset >= CONFIG_SPACE_SIZE) return STATUS_BAD_OFFSET;
  if (!is_valid_function(slot, function)) return STATUS_BAD_VALUE;
  // The first lookup triggers the discovery; later ones reuse its result. No value means that no
  // window found covers this bus.
  const std::optional<std::uint64_t> window = ecam_window_base(bus);
  if (!window) return STATUS_UNSUPPORTED;
  // The full bus number is used, not its distance from the window's first bus, so the base is
  // where bus 0 would sit. With base 0xE0000000, bus 1, slot 3, function 2 and offset 0x100 the
  // address is 0xE011A100. The fields are widened to 64 bits before they are shifted and added to
  // the 64-bit base.
  address =
      *window + (std::uint64_t{bus} << ECAM_BUS_SHIFT | std::uint64_t{slot} << ECAM_SLOT_SHIFT |
                 std::uint64_t{function} << ECAM_FUNCTION_SHIFT | offset);
  return STATUS_SUCCESS;
}

}  // namespace

StatusCode pci_cfg_read(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                        std::uint16_t offset, std::uint32_t& value) {
  if (!is_standard_offset(offset)) return ecam_cfg_read(bus, slot, function, offset, value);
  if (!is_valid_function(slot, function)) {
    value = ALL_ONES;
    return STATUS_BAD_VALUE;
  }
  std::uint32_t dword = 0;
  const std::uint8_t code = platform::current_platform().bios_read_config_dword(
      bus, device_function_byte(slot, function), offset, dword);
  // Whatever the BIOS call left in the dword is dropped on failure, so callers see all ones and
  // not a stale or partial value.
  value = code == platform::BIOS_SUCCESSFUL ? dword : ALL_ONES;
  return code == platform::BIOS_SUCCESSFUL ? STATUS_SUCCESS : STATUS_CONFIG_FAILED;
}

StatusCode pci_cfg_write(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                         std::uint16_t offset, std::uint32_t value) {
  if (!is_standard_offset(offset)) return ecam_cfg_write(bus, slot, function, offset, value);
  if (!is_valid_function(slot, function)) return STATUS_BAD_VALUE;
  const std::uint8_t code = platform::current_platform().bios_write_config_dword(
      bus, device_function_byte(slot, function), offset, value);
  return code == platform::BIOS_SUCCESSFUL ? STATUS_SUCCESS : STATUS_CONFIG_FAILED;
}

// Goes through the CONFIG_ADDRESS and CONFIG_DATA port pair instead of the BIOS. The port reads
// return no status, so success here means only that the access was issued; a failed one can show
// only in the value.
StatusCode pci_cfg_read_direct(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                               std::uint16_t offset, std::uint32_t& value) {
  if (!is_standard_offset(offset)) return ecam_cfg_read(bus, slot, function, offset, value);
  if (!is_valid_function(slot, function)) {
    value = ALL_ONES;
    return STATUS_BAD_VALUE;
  }
  platform::Platform& machine = platform::current_platform();
  // The address register is shared state: its content is kept so that whoever selected a dword
  // before finds it still selected.
  const std::uint32_t saved = machine.io_read_32(platform::CONFIG_ADDRESS_PORT);
  machine.io_write_32(platform::CONFIG_ADDRESS_PORT, config_address(bus, slot, function, offset));
  value = machine.io_read_32(platform::CONFIG_DATA_PORT);
  // Must follow the data access, which goes to whatever address the register holds at that moment.
  machine.io_write_32(platform::CONFIG_ADDRESS_PORT, saved);
  return STATUS_SUCCESS;
}

StatusCode pci_cfg_write_direct(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                                std::uint16_t offset, std::uint32_t value) {
  if (!is_standard_offset(offset)) return ecam_cfg_write(bus, slot, function, offset, value);
  if (!is_valid_function(slot, function)) return STATUS_BAD_VALUE;
  platform::Platform& machine = platform::current_platform();
  const std::uint32_t saved = machine.io_read_32(platform::CONFIG_ADDRESS_PORT);
  machine.io_write_32(platform::CONFIG_ADDRESS_PORT, config_address(bus, slot, function, offset));
  machine.io_write_32(platform::CONFIG_DATA_PORT, value);
  // Put back only after the data write; any earlier and the value would land in the previously
  // selected dword.
  machine.io_write_32(platform::CONFIG_ADDRESS_PORT, saved);
  return STATUS_SUCCESS;
}

StatusCode ecam_cfg_read(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                         std::uint16_t offset, std::uint32_t& value) {
  std::uint64_t address = 0;
  const StatusCode status = ecam_address(bus, slot, function, offset, address);
  if (status == STATUS_BAD_OFFSET) return status;  // the output stays as it was
  if (status != STATUS_SUCCESS) {
    value = ALL_ONES;
    return status;
  }
  // phys_read reports through this variable; any failure there becomes STATUS_CONFIG_FAILED, while
  // the value stays what phys_read returned.
  StatusCode reached = STATUS_SUCCESS;
  value = phys_read(address, 4, &reached);
  return reached == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_CONFIG_FAILED;
}

StatusCode ecam_cfg_write(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                          std::uint16_t offset, std::uint32_t value) {
  std::uint64_t address = 0;
  const StatusCode status = ecam_address(bus, slot, function, offset, address);
  // Every refusal, including a bus without a window, ends here before memory is touched.
  if (status != STATUS_SUCCESS) return status;
  StatusCode reached = STATUS_SUCCESS;
  phys_write(address, value, 4, &reached);
  return reached == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_CONFIG_FAILED;
}

std::uint32_t cfg_read(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                       std::uint16_t offset) {
  // The starting value matters: a misaligned extended offset such as 0x102 is refused without the
  // output being written, and the caller must still get all ones.
  std::uint32_t value = ALL_ONES;
  (void)pci_cfg_read(bus, slot, function, offset, value);
  return value;
}

}  // namespace kvo::hw
