// SPDX-License-Identifier: MIT
// Bit-driven Microwire link of the local-bus bridge family: four pins of one control register.
#include "eeprom_protocol.h"
#include "payload_records.h"
#include "ready_floor.h"
#include "register_access.h"

namespace kvo::eeprom {
namespace {

constexpr std::uint32_t PIN_CLOCK = 0x01000000;               // bit 24: serial clock
constexpr std::uint32_t PIN_SELECT = 0x02000000;              // bit 25: chip select
constexpr std::uint32_t PIN_DATA_IN = 0x04000000;             // bit 26: data to the EEPROM
constexpr std::uint32_t PIN_DATA_OUT = 0x08000000;            // bit 27: data from the EEPROM
constexpr std::uint32_t BIT_PRESENT = 0x10000000;             // bit 28: EEPROM present
constexpr std::uint32_t BIT_READ_PHASE = 0x80000000;          // bit 31: set for a read's data phase
constexpr std::uint32_t PINS_CLEARED = 0xF0FFFFFF;            // bits 27:24 low
constexpr std::uint32_t PINS_AND_PHASE_CLEARED = 0x70FFFFFF;  // bits 31 and 27:24 low

constexpr std::uint16_t DEFAULT_CONTROL_OFFSET = 0x6C;  // for a chip the catalogue leaves open
constexpr unsigned DEFAULT_ADDRESS_BITS = 8;

constexpr int SETTLE_READS = 20;    // control register reads that make up one half clock
constexpr int READY_POLLS = 20000;  // reads while the EEPROM programs a word, at the least

std::uint16_t microwire_control_offset(ChipType chip_type);
unsigned microwire_address_bits(ChipType chip_type);
void microwire_shift_out(DeviceEntry& entry, std::uint32_t command, unsigned length);
void microwire_clock_pulse(DeviceEntry& entry);

// Command words for 6 and 8 address bits: start bit, two opcode bits, address field.
struct CommandSet {
  unsigned length;
  std::uint32_t read;
  std::uint32_t write_enable;
  std::uint32_t write;
  std::uint32_t write_disable;
};
constexpr CommandSet COMMANDS_6_BITS{9, 0x180, 0x130, 0x140, 0x100};
constexpr CommandSet COMMANDS_8_BITS{11, 0x600, 0x4C0, 0x500, 0x400};

const CommandSet& commands_for(ChipType chip_type) {
  return microwire_address_bits(chip_type) == 6 ? COMMANDS_6_BITS : COMMANDS_8_BITS;
}

std::uint32_t read_control(DeviceEntry& entry) {
  return hw::local_register_read(entry, microwire_control_offset(entry.chip_type));
}

void write_control(DeviceEntry& entry, std::uint32_t value) {
  (void)hw::local_register_write(entry, microwire_control_offset(entry.chip_type), value);
}

// The control register lives in the chip's BAR 0 space: a BAR 0 that holds no address cannot
// be reached, and that is a failure, not an answer of the EEPROM. The base is fetched once.
StatusCode reach_control(DeviceEntry& entry) {
  if (entry.bars[0].access_base != 0) return STATUS_SUCCESS;
  return hw::fetch_bar_base(entry, 0);
}

std::uint32_t settle(DeviceEntry& entry) {
  std::uint32_t last = 0;
  for (int i = 0; i < SETTLE_READS; ++i) last = read_control(entry);
  return last;
}

// True when both words of the dword at `offset` lie inside the address field.
bool dword_fits(ChipType chip_type, std::uint16_t offset) {
  const std::uint32_t last_word = (1u << microwire_address_bits(chip_type)) - 1;
  return static_cast<std::uint32_t>(offset / 2) + 1 <= last_word;
}

// Reads the control register until data out shows ready: the counted reads, then reads
// 100 µs apart until the time floor has passed. Returns the last value read.
std::uint32_t wait_ready(DeviceEntry& entry) {
  ReadyFloor floor;
  std::uint32_t last = 0;
  (void)wait_with_floor(floor, READY_POLLS, [&entry, &last] {
    last = read_control(entry);
    return (last & PIN_DATA_OUT) != 0 ? Poll::ready : Poll::busy;
  });
  return last;
}

// Selects the part and waits, as after a write, until data out shows ready: a part still
// programming (or one that never gets ready) must not be read, since it would answer with
// its busy level instead of its data. True when it showed ready within the time floor.
bool ready_for_command(DeviceEntry& entry) {
  const std::uint32_t low = read_control(entry) & PINS_AND_PHASE_CLEARED;
  write_control(entry, low);
  write_control(entry, low | PIN_SELECT);  // chip select high: data out shows busy / ready
  const bool ready = (wait_ready(entry) & PIN_DATA_OUT) != 0;
  write_control(entry, low);
  return ready;
}

// One programming pass: write enable, write, 16 data bits, then wait for ready.
bool write_word(DeviceEntry& entry, const CommandSet& set, std::uint32_t word_address,
                std::uint16_t word) {
  microwire_shift_out(entry, set.write_enable, set.length);
  microwire_shift_out(entry, set.write | word_address, set.length);
  const std::uint32_t low = read_control(entry) & PINS_AND_PHASE_CLEARED;
  const std::uint32_t selected = low | PIN_SELECT;
  for (int bit = 15; bit >= 0; --bit) {
    const bool one = ((word >> bit) & 1u) != 0;
    write_control(entry, one ? (selected | PIN_DATA_IN) : selected);
    microwire_clock_pulse(entry);
  }
  write_control(entry, low);       // chip select low: programming starts
  write_control(entry, selected);  // chip select high: data out shows busy / ready
  const std::uint32_t last = wait_ready(entry);
  microwire_shift_out(entry, set.write_disable, set.length);
  write_control(entry, last & PINS_CLEARED);
  return (last & PIN_DATA_OUT) != 0;
}

// The catalogue's control register and address width; a chip without them gets the common
// ones (0x6C, 8 bits).
std::uint16_t microwire_control_offset(ChipType chip_type) {
  const ChipInfo* chip = find_chip(chip_type);
  return chip != nullptr && chip->local.control_register != 0 ? chip->local.control_register
                                                              : DEFAULT_CONTROL_OFFSET;
}

unsigned microwire_address_bits(ChipType chip_type) {
  const ChipInfo* chip = find_chip(chip_type);
  return chip != nullptr && chip->local.address_bits != 0 ? chip->local.address_bits
                                                          : DEFAULT_ADDRESS_BITS;
}

void microwire_clock_pulse(DeviceEntry& entry) {
  write_control(entry, read_control(entry) | PIN_CLOCK);
  write_control(entry, settle(entry) & ~PIN_CLOCK);
}

void microwire_shift_out(DeviceEntry& entry, std::uint32_t command, unsigned length) {
  const std::uint32_t low = read_control(entry) & PINS_CLEARED;
  write_control(entry, low);
  write_control(entry, low | PIN_SELECT);
  for (unsigned i = length; i-- > 0;) {
    const bool one = ((command >> i) & 1u) != 0;
    write_control(entry, low | PIN_SELECT | (one ? PIN_DATA_IN : 0));
    microwire_clock_pulse(entry);
  }
}

StatusCode microwire_eeprom_present(DeviceEntry& entry, std::uint32_t& presence) {
  if (const StatusCode reach = reach_control(entry); reach != STATUS_SUCCESS) return reach;
  // A control register the platform cannot map is no answer of the EEPROM.
  StatusCode reached = STATUS_SUCCESS;
  const std::uint32_t control =
      hw::local_register_read(entry, microwire_control_offset(entry.chip_type), &reached);
  if (reached != STATUS_SUCCESS) return reached;
  presence = (control & BIT_PRESENT) != 0 ? EEPROM_PRESENT : EEPROM_ABSENT;
  return STATUS_SUCCESS;
}

// STATUS_BAD_OFFSET when a word of the dword lies outside the address field; STATUS_FAILED
// when the EEPROM never shows ready, before or after a read or after a written word. Failed
// reads give all ones.
StatusCode microwire_eeprom_read_32(DeviceEntry& entry, std::uint16_t offset,
                                    std::uint32_t& value) {
  if (!dword_fits(entry.chip_type, offset)) {
    value = 0xFFFFFFFF;
    return STATUS_BAD_OFFSET;
  }
  if (const StatusCode reach = reach_control(entry); reach != STATUS_SUCCESS) {
    value = 0xFFFFFFFF;
    return reach;
  }
  if (!ready_for_command(entry)) {
    value = 0xFFFFFFFF;
    entry.eeprom_fault = FAULT_BUSY;
    return STATUS_FAILED;
  }
  const CommandSet& set = commands_for(entry.chip_type);
  microwire_shift_out(entry, set.read | (offset / 2u), set.length);
  write_control(entry, read_control(entry) | BIT_READ_PHASE | PIN_DATA_IN);
  std::uint32_t bits = 0;
  std::uint32_t last = 0;
  for (int i = 0; i < 32; ++i) {
    microwire_clock_pulse(entry);
    last = settle(entry);
    bits = (bits << 1) | ((last & PIN_DATA_OUT) != 0 ? 1u : 0u);
  }
  write_control(entry, last & PINS_AND_PHASE_CLEARED);
  // A part that stopped answering part-way holds data out low: the bits clocked in are not
  // its data, and it shows no ready when selected again.
  if (!ready_for_command(entry)) {
    value = 0xFFFFFFFF;
    entry.eeprom_fault = FAULT_BUSY;
    return STATUS_FAILED;
  }
  value = bits;
  return STATUS_SUCCESS;
}

StatusCode microwire_eeprom_write_32(DeviceEntry& entry, std::uint16_t offset,
                                     std::uint32_t value) {
  if (!dword_fits(entry.chip_type, offset)) return STATUS_BAD_OFFSET;
  if (const StatusCode reach = reach_control(entry); reach != STATUS_SUCCESS) return reach;
  const CommandSet& set = commands_for(entry.chip_type);
  const std::uint32_t word_address = offset / 2u;
  // Bits 31:16 live in the lower-addressed word.
  if (!write_word(entry, set, word_address, static_cast<std::uint16_t>(value >> 16)) ||
      !write_word(entry, set, word_address + 1, static_cast<std::uint16_t>(value))) {
    entry.eeprom_fault = FAULT_BUSY;  // the part never showed ready
    return STATUS_FAILED;
  }
  return STATUS_SUCCESS;
}

}  // namespace

// The table the handlers reach this protocol through.
extern const EepromProtocolTable MICROWIRE_PROTOCOL{
    .protocol = EepromProtocol::microwire,
    .present = microwire_eeprom_present,
    .read_32 = microwire_eeprom_read_32,
    .write_32 = microwire_eeprom_write_32,
};

}  // namespace kvo::eeprom
