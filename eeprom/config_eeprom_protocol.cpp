// SPDX-License-Identifier: MIT
// Configuration-register EEPROM link of the PCI-to-PCI bridge family: start, fixed wait, data.
#include "eeprom_protocol.h"
#include "payload_records.h"

namespace kvo::eeprom {
namespace {

constexpr std::uint32_t BIT_START = 0x1;     // bit 0: start an access
constexpr std::uint32_t BIT_WRITE = 0x2;     // bit 1: 1 = write, 0 = read
constexpr unsigned ADDRESS_SHIFT = 8;        // bits 15:8: EEPROM byte address
constexpr unsigned DATA_SHIFT = 16;          // bits 31:16: data written / data read
constexpr std::uint16_t LAST_OFFSET = 0xFF;  // the address field is one byte
static_assert(link_of(EepromProtocol::config_register).part_bytes == LAST_OFFSET + 1u,
              "the link row's part is what the address field reaches");

constexpr std::uint16_t REG_GATE = 0xD8;   // gate of the EEPROM register on two chips
constexpr std::uint32_t GATE_OPEN = 0x40;  // bit 6: EEPROM register enabled

constexpr std::uint64_t READ_WAIT_US = 50000;    // a started read has its data by then
constexpr std::uint64_t WRITE_WAIT_US = 100000;  // a started write has landed by then

constexpr std::uint16_t PRESENCE_OFFSET = 0x50;

// Opens the gate around one access on the chips that have one, and restores it afterwards.
class GateFrame {
 public:
  explicit GateFrame(const Link& link) : link_(link), active_(link.link().gated) {
    if (!active_) return;
    saved_ = link_.read(REG_GATE);
    (void)link_.write(REG_GATE, saved_ | GATE_OPEN);
  }
  ~GateFrame() {
    if (active_) (void)link_.write(REG_GATE, saved_);
  }
  GateFrame(const GateFrame&) = delete;
  GateFrame& operator=(const GateFrame&) = delete;

 private:
  const Link& link_;
  bool active_;
  std::uint32_t saved_ = 0;
};

std::uint32_t address_bits(std::uint16_t offset) {
  return static_cast<std::uint32_t>(offset & 0xFF) << ADDRESS_SHIFT;
}

// STATUS_BAD_OFFSET above 0xFF (the address field is one byte), else STATUS_SUCCESS; the
// link has no completion bit, so the waits are fixed. A refused read gives 0xFFFF.
StatusCode config_eeprom_read_16(const Link& link, std::uint16_t offset, std::uint16_t& value) {
  if (offset > LAST_OFFSET) {
    value = 0xFFFF;
    return STATUS_BAD_OFFSET;
  }
  GateFrame gate(link);
  link.write_control(address_bits(offset) | BIT_START);
  link.wait_us(READ_WAIT_US);
  value = static_cast<std::uint16_t>(link.read_control() >> DATA_SHIFT);
  return STATUS_SUCCESS;
}

StatusCode config_eeprom_write_16(const Link& link, std::uint16_t offset, std::uint16_t value) {
  if (offset > LAST_OFFSET) return STATUS_BAD_OFFSET;
  GateFrame gate(link);
  const std::uint32_t command = (static_cast<std::uint32_t>(value) << DATA_SHIFT) |
                                address_bits(offset) | BIT_WRITE | BIT_START;
  link.write_control(command);
  link.wait_us(WRITE_WAIT_US);
  return STATUS_SUCCESS;
}

StatusCode config_eeprom_present(const Link& link, std::uint32_t& presence) {
  std::uint16_t before = 0;
  std::uint16_t after = 0;
  const auto complement = [](std::uint16_t v) { return static_cast<std::uint16_t>(~v); };
  (void)config_eeprom_read_16(link, PRESENCE_OFFSET, before);
  (void)config_eeprom_write_16(link, PRESENCE_OFFSET, complement(before));
  (void)config_eeprom_read_16(link, PRESENCE_OFFSET, after);
  (void)config_eeprom_write_16(link, PRESENCE_OFFSET, before);
  presence = after == complement(before) ? EEPROM_PRESENT : EEPROM_ABSENT;
  return STATUS_SUCCESS;
}

// Reads the tested word alone: a part that answers with anything but all ones is there. An
// absent part reads all ones, as an erased one does, and only a write tells them apart: then
// presence is not known (STATUS_UNSUPPORTED, as for a chip without the test).
StatusCode config_eeprom_present_read_only(const Link& link, std::uint32_t& presence) {
  std::uint16_t word = 0;
  (void)config_eeprom_read_16(link, PRESENCE_OFFSET, word);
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
