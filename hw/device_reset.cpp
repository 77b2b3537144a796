// SPDX-License-Identifier: MIT
// Reset of the local-bus bridge family: two pulses on the control register, state put back.
#include "device_reset.h"

#include "entry_access.h"
#include "pci_config_registers.h"
#include "platform.h"
#include "register_access.h"

namespace kvo::hw {
namespace {

inline constexpr std::uint16_t CONFIG_44 = 0x44;             // chip configuration dword
inline constexpr std::uint16_t CONFIG_48 = 0x48;             // chip configuration dword
inline constexpr std::uint32_t CONFIG_44_KEEP = 0xFFFF7FFF;  // bit 15 not put back
inline constexpr std::uint32_t CONFIG_48_KEEP = 0xFF3DFFFF;  // bits 23, 22, 17 not put back

inline constexpr std::uint32_t CONTROL_A = 0x6C;           // control register, variant A
inline constexpr std::uint32_t CONTROL_B = 0x50;           // control register, variant B
inline constexpr std::uint32_t EXTRA_A = 0xE8;             // variant A: bit 0 set again after
inline constexpr std::uint32_t EXTRA_B = 0x4C;             // variant B: saved and put back
inline constexpr std::uint32_t EXTRA_A_BIT = 0x00000001;   // the 0xE8 bit that matters
inline constexpr std::uint32_t EXTRA_B_KEEP = 0xFFFFF3FF;  // bits 11, 10 of 0x4C not put back

inline constexpr std::uint32_t CONTROL_PULSE_BITS = 0x60000000;    // bits 30, 29 never left set
inline constexpr std::uint32_t CONTROL_FIRST_PULSE = 0x40000000;   // bit 30: software reset
inline constexpr std::uint32_t CONTROL_SECOND_PULSE = 0x20000000;  // bit 29: second reset pulse
inline constexpr std::uint32_t CONTROL_KEEP_CONFIG = 0x10000000;   // bit 28: save extra state
inline constexpr std::uint64_t FIRST_PULSE_US = 100000;            // hold of the first pulse
inline constexpr std::uint64_t SECOND_PULSE_US = 10000;            // hold of the second pulse

// What the sequence saves before the pulses and puts back after them.
struct SavedState {
  bool extra_a_bit = false;
  bool keep_config = false;
  std::uint32_t interrupt_line = 0;
  std::uint32_t extra_b = 0;
  std::uint32_t config_48 = 0;
  std::uint32_t config_44 = 0;
};

[[nodiscard]] std::uint32_t control_register(ResetVariant variant) {
  return variant == ResetVariant::A ? CONTROL_A : CONTROL_B;
}

// The variant follows where the chip's control register sits, as the catalogue says.
[[nodiscard]] bool reset_variant(ChipType chip_type, ResetVariant& variant) {
  const ChipInfo* chip = find_chip(chip_type);
  if (chip == nullptr) return false;
  switch (chip->local.control_register) {
    case CONTROL_A:
      variant = ResetVariant::A;
      return true;
    case CONTROL_B:
      variant = ResetVariant::B;
      return true;
    default:
      return false;
  }
}

void clear_status_errors(DeviceEntry& entry) {
  const std::uint32_t command_status = entry_cfg_read(entry, pci::CFG_COMMAND_STATUS);
  if ((command_status & pci::STATUS_WRITE_ONE_CLEARS) != 0) {
    entry_cfg_write(entry, pci::CFG_COMMAND_STATUS, command_status);
  }
}

void save_config_state(DeviceEntry& entry, ResetVariant variant, SavedState& saved) {
  saved.interrupt_line = entry_cfg_read(entry, pci::CFG_INTERRUPT);
  if (!saved.keep_config) return;
  if (variant == ResetVariant::B) saved.extra_b = local_register_read(entry, EXTRA_B);
  saved.config_48 = entry_cfg_read(entry, CONFIG_48);
  saved.config_44 = entry_cfg_read(entry, CONFIG_44);
}

void pulse_control(DeviceEntry& entry, std::uint32_t control, std::uint32_t base,
                   std::uint32_t pulse, std::uint64_t hold_us) {
  (void)local_register_write(entry, control, base | pulse);
  platform::current_platform().delay_us(hold_us);
  (void)local_register_write(entry, control, base);
}

void restore_config_state(DeviceEntry& entry, ResetVariant variant, const SavedState& saved) {
  if (variant == ResetVariant::A && saved.extra_a_bit) {
    (void)local_register_write(entry, EXTRA_A, local_register_read(entry, EXTRA_A) | EXTRA_A_BIT);
  }
  entry_cfg_write(entry, pci::CFG_INTERRUPT, saved.interrupt_line);
  if (!saved.keep_config) return;
  if (variant == ResetVariant::B) {
    (void)local_register_write(entry, EXTRA_B, saved.extra_b & EXTRA_B_KEEP);
  }
  entry_cfg_write(entry, CONFIG_48, saved.config_48 & CONFIG_48_KEEP);
  entry_cfg_write(entry, CONFIG_44, saved.config_44 & CONFIG_44_KEEP);
}

}  // namespace

StatusCode reset_local_bus_chip(DeviceEntry& entry, ResetVariant variant) {
  // Without a register space the pulses would go nowhere; say so instead of succeeding.
  if (!register_space_ready(entry)) return STATUS_MAP_FAILED;
  const std::uint32_t control = control_register(variant);
  SavedState saved;
  clear_status_errors(entry);
  if (variant == ResetVariant::A) {
    saved.extra_a_bit = (local_register_read(entry, EXTRA_A) & EXTRA_A_BIT) != 0;
  }
  const std::uint32_t base = local_register_read(entry, control) & ~CONTROL_PULSE_BITS;
  saved.keep_config = (base & CONTROL_KEEP_CONFIG) != 0;
  save_config_state(entry, variant, saved);
  pulse_control(entry, control, base, CONTROL_FIRST_PULSE, FIRST_PULSE_US);
  pulse_control(entry, control, base, CONTROL_SECOND_PULSE, SECOND_PULSE_US);
  restore_config_state(entry, variant, saved);
  return STATUS_SUCCESS;
}

StatusCode device_reset_handler(DeviceList& list, const DeviceLocator& locator) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  ResetVariant variant = ResetVariant::A;
  if (!reset_variant(entry->chip_type, variant)) return STATUS_UNSUPPORTED;
  return reset_local_bus_chip(*entry, variant);
}

}  // namespace kvo::hw
