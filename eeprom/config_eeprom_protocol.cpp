// SPDX-License-Identifier: MIT
// Configuration-register EEPROM link of the PCI-to-PCI bridge family: start, fixed wait, data.
#include "config_access.h"
#include "eeprom_protocol.h"
#include "payload_records.h"
#include "platform.h"

namespace kvo::eeprom {
namespace {

constexpr std::uint32_t BIT_START = 0x1;     // bit 0: start an access
constexpr std::uint32_t BIT_WRITE = 0x2;     // bit 1: 1 = write, 0 = read
constexpr unsigned ADDRESS_SHIFT = 8;        // bits 15:8: EEPROM byte address
constexpr unsigned DATA_SHIFT = 16;          // bits 31:16: data written / data read
constexpr std::uint16_t LAST_OFFSET = 0xFF;  // the address field is one byte

constexpr std::uint16_t REG_GATE = 0xD8;   // gate of the EEPROM register on two chips
constexpr std::uint32_t GATE_OPEN = 0x40;  // bit 6: EEPROM register enabled

constexpr std::uint64_t READ_WAIT_US = 50000;    // a started read has its data by then
constexpr std::uint64_t WRITE_WAIT_US = 100000;  // a started write has landed by then

constexpr std::uint16_t PRESENCE_OFFSET = 0x50;
constexpr std::uint16_t DEFAULT_CONTROL_OFFSET = 0x54;  // for a chip the catalogue leaves open

// The catalogue's EEPROM control register; a chip without one gets the common 0x54.
std::uint16_t control_offset(ChipType chip_type) {
  const ChipInfo* chip = find_chip(chip_type);
  return chip != nullptr && chip->config_eeprom.control_register != 0
             ? chip->config_eeprom.control_register
             : DEFAULT_CONTROL_OFFSET;
}

bool has_gate(ChipType chip_type) {
  const ChipInfo* chip = find_chip(chip_type);
  return chip != nullptr && chip->config_eeprom.gated;
}

std::uint32_t read_dword(const DeviceEntry& entry, std::uint16_t offset) {
  return hw::cfg_read(entry.locator.bus, entry.locator.slot, entry.locator.function, offset);
}

void write_dword(const DeviceEntry& entry, std::uint16_t offset, std::uint32_t value) {
  (void)hw::pci_cfg_write(entry.locator.bus, entry.locator.slot, entry.locator.function, offset,
                          value);
}

// Opens the gate around one access on the chips that have one, and restores it afterwards.
class GateFrame {
 public:
  explicit GateFrame(const DeviceEntry& entry) : entry_(entry), active_(has_gate(entry.chip_type)) {
    if (!active_) return;
    saved_ = read_dword(entry_, REG_GATE);
    write_dword(entry_, REG_GATE, saved_ | GATE_OPEN);
  }
  ~GateFrame() {
    if (active_) write_dword(entry_, REG_GATE, saved_);
  }
  GateFrame(const GateFrame&) = delete;
  GateFrame& operator=(const GateFrame&) = delete;

 private:
  const DeviceEntry& entry_;
  bool active_;
  std::uint32_t saved_ = 0;
};

std::uint32_t address_bits(std::uint16_t offset) {
  return static_cast<std::uint32_t>(offset & 0xFF) << ADDRESS_SHIFT;
}

// STATUS_BAD_OFFSET above 0xFF (the address field is one byte), else STATUS_SUCCESS; the
// link has no completion bit, so the waits are fixed. A refused read gives 0xFFFF.
StatusCode config_eeprom_read_16(DeviceEntry& entry, std::uint16_t offset, std::uint16_t& value) {
  if (offset > LAST_OFFSET) {
    value = 0xFFFF;
    return STATUS_BAD_OFFSET;
  }
  const std::uint16_t reg = control_offset(entry.chip_type);
  GateFrame gate(entry);
  write_dword(entry, reg, address_bits(offset) | BIT_START);
  platform::current_platform().delay_us(READ_WAIT_US);
  value = static_cast<std::uint16_t>(read_dword(entry, reg) >> DATA_SHIFT);
  return STATUS_SUCCESS;
}

StatusCode config_eeprom_write_16(DeviceEntry& entry, std::uint16_t offset, std::uint16_t value) {
  if (offset > LAST_OFFSET) return STATUS_BAD_OFFSET;
  const std::uint16_t reg = control_offset(entry.chip_type);
  GateFrame gate(entry);
  const std::uint32_t command = (static_cast<std::uint32_t>(value) << DATA_SHIFT) |
                                address_bits(offset) | BIT_WRITE | BIT_START;
  write_dword(entry, reg, command);
  platform::current_platform().delay_us(WRITE_WAIT_US);
  return STATUS_SUCCESS;
}

StatusCode config_eeprom_present(DeviceEntry& entry, std::uint32_t& presence) {
  std::uint16_t before = 0;
  std::uint16_t after = 0;
  const auto complement = [](std::uint16_t v) { return static_cast<std::uint16_t>(~v); };
  (void)config_eeprom_read_16(entry, PRESENCE_OFFSET, before);
  (void)config_eeprom_write_16(entry, PRESENCE_OFFSET, complement(before));
  (void)config_eeprom_read_16(entry, PRESENCE_OFFSET, after);
  (void)config_eeprom_write_16(entry, PRESENCE_OFFSET, before);
  presence = after == complement(before) ? EEPROM_PRESENT : EEPROM_ABSENT;
  return STATUS_SUCCESS;
}

// Reads the tested word alone: a part that answers with anything but all ones is there. An
// absent part reads all ones, as an erased one does, and only a write tells them apart: then
// presence is not known (STATUS_UNSUPPORTED, as for a chip without the test).
StatusCode config_eeprom_present_read_only(DeviceEntry& entry, std::uint32_t& presence) {
  std::uint16_t word = 0;
  (void)config_eeprom_read_16(entry, PRESENCE_OFFSET, word);
  if (word == 0xFFFF) return STATUS_UNSUPPORTED;
  presence = EEPROM_PRESENT;
  return STATUS_SUCCESS;
}

}  // namespace

// The table the handlers reach this protocol through.
extern const EepromProtocolTable CONFIG_REGISTER_PROTOCOL{
    .protocol = EepromProtocol::config_register,
    .present = config_eeprom_present,
    .present_read_only = config_eeprom_present_read_only,
    .read_16 = config_eeprom_read_16,
    .write_16 = config_eeprom_write_16,
};

}  // namespace kvo::eeprom
