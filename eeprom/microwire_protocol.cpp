// SPDX-License-Identifier: MIT
// Bit-driven Microwire link of the local-bus bridge family: four pins of one control register,
// reached through the link's accessor.
#include "eeprom_protocol.h"
#include "payload_records.h"
#include "ready_floor.h"

namespace kvo::eeprom {
namespace {

constexpr std::uint32_t BIT_READ_PHASE = 0x80000000;  // bit 31: set for a read's data phase

constexpr int SETTLE_READS = 20;    // control register reads that make up one half clock
constexpr int READY_POLLS = 20000;  // reads while the EEPROM programs a word, at the least

void microwire_shift_out(const Link& link, std::uint32_t command, unsigned length);
void microwire_clock_pulse(const Link& link);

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

// The link's address bits: 6 selects the 9-bit commands, anything else the 11-bit ones.
const CommandSet& commands_for(const Link& link) {
  return link.link().address_bits == 6 ? COMMANDS_6_BITS : COMMANDS_8_BITS;
}

// The pins of the four-wire link, and the control value with them (and the read phase) low.
std::uint32_t pins_cleared(const Link& link) {
  const LinkPins& pins = link.pins();
  return ~(pins.clock | pins.select | pins.data_in | pins.data_out);
}

std::uint32_t pins_and_phase_cleared(const Link& link) {
  return pins_cleared(link) & ~BIT_READ_PHASE;
}

bool data_out(const Link& link, std::uint32_t control) {
  return (control & link.pins().data_out) != 0;
}

std::uint32_t settle(const Link& link) {
  std::uint32_t last = 0;
  for (int i = 0; i < SETTLE_READS; ++i) last = link.read_control();
  return last;
}

// True when both words of the dword at `offset` lie inside the address field.
bool dword_fits(const Link& link, std::uint16_t offset) {
  const std::uint32_t last_word = (1u << link.link().address_bits) - 1;
  return static_cast<std::uint32_t>(offset / 2) + 1 <= last_word;
}

// Reads the control register until data out shows ready: the counted reads, then reads
// 100 µs apart until the time floor has passed. Returns the last value read.
std::uint32_t wait_ready(const Link& link) {
  ReadyFloor floor;
  std::uint32_t last = 0;
  (void)wait_with_floor(floor, READY_POLLS, [&link, &last] {
    last = link.read_control();
    return data_out(link, last) ? Poll::ready : Poll::busy;
  });
  return last;
}

// Selects the part and waits, as after a write, until data out shows ready: a part still
// programming (or one that never gets ready) must not be read, since it would answer with
// its busy level instead of its data. True when it showed ready within the time floor.
bool ready_for_command(const Link& link) {
  const std::uint32_t low = link.read_control() & pins_and_phase_cleared(link);
  link.write_control(low);
  link.write_control(low | link.pins().select);  // chip select high: data out shows ready
  const bool ready = data_out(link, wait_ready(link));
  link.write_control(low);
  return ready;
}

// One programming pass: write enable, write, 16 data bits, then wait for ready.
bool write_word(const Link& link, const CommandSet& set, std::uint32_t word_address,
                std::uint16_t word) {
  microwire_shift_out(link, set.write_enable, set.length);
  microwire_shift_out(link, set.write | word_address, set.length);
  const std::uint32_t low = link.read_control() & pins_and_phase_cleared(link);
  const std::uint32_t selected = low | link.pins().select;
  for (int bit = 15; bit >= 0; --bit) {
    const bool one = ((word >> bit) & 1u) != 0;
    link.write_control(one ? (selected | link.pins().data_in) : selected);
    microwire_clock_pulse(link);
  }
  link.write_control(low);       // chip select low: programming starts
  link.write_control(selected);  // chip select high: data out shows busy / ready
  const std::uint32_t last = wait_ready(link);
  microwire_shift_out(link, set.write_disable, set.length);
  link.write_control(last & pins_cleared(link));
  return data_out(link, last);
}

void microwire_clock_pulse(const Link& link) {
  link.write_control(link.read_control() | link.pins().clock);
  link.write_control(settle(link) & ~link.pins().clock);
}

void microwire_shift_out(const Link& link, std::uint32_t command, unsigned length) {
  const std::uint32_t low = link.read_control() & pins_cleared(link);
  const std::uint32_t selected = low | link.pins().select;
  link.write_control(low);
  link.write_control(selected);
  for (unsigned i = length; i-- > 0;) {
    const bool one = ((command >> i) & 1u) != 0;
    link.write_control(selected | (one ? link.pins().data_in : 0));
    microwire_clock_pulse(link);
  }
}

// The control register lives in the chip's BAR 0 space: a BAR 0 that holds no address cannot
// be reached, and that is a failure, not an answer of the EEPROM.
StatusCode microwire_eeprom_present(const Link& link, std::uint32_t& presence) {
  if (const StatusCode reach = link.reach(); reach != STATUS_SUCCESS) return reach;
  // A control register the platform cannot map is no answer of the EEPROM.
  StatusCode reached = STATUS_SUCCESS;
  const std::uint32_t control = link.read_control(&reached);
  if (reached != STATUS_SUCCESS) return reached;
  presence = (control & link.pins().present) != 0 ? EEPROM_PRESENT : EEPROM_ABSENT;
  return STATUS_SUCCESS;
}

// STATUS_BAD_OFFSET when a word of the dword lies outside the address field; STATUS_FAILED
// when the EEPROM never shows ready, before or after a read or after a written word. Failed
// reads give all ones.
StatusCode microwire_eeprom_read_32(const Link& link, std::uint16_t offset, std::uint32_t& value) {
  value = 0xFFFFFFFF;
  if (!dword_fits(link, offset)) return STATUS_BAD_OFFSET;
  if (const StatusCode reach = link.reach(); reach != STATUS_SUCCESS) return reach;
  if (!ready_for_command(link)) {
    link.entry().eeprom_fault = FAULT_BUSY;
    return STATUS_FAILED;
  }
  const CommandSet& set = commands_for(link);
  microwire_shift_out(link, set.read | (offset / 2u), set.length);
  link.write_control(link.read_control() | BIT_READ_PHASE | link.pins().data_in);
  // The part sends the word at offset / 2, then the next one, each bit 15 first.
  std::uint32_t bits = 0;
  std::uint32_t last = 0;
  for (int i = 0; i < 32; ++i) {
    microwire_clock_pulse(link);
    last = settle(link);
    bits = (bits << 1) | (data_out(link, last) ? 1u : 0u);
  }
  link.write_control(last & pins_and_phase_cleared(link));
  // A part that stopped answering part-way holds data out low: the bits clocked in are not
  // its data, and it shows no ready when selected again.
  if (!ready_for_command(link)) {
    link.entry().eeprom_fault = FAULT_BUSY;
    return STATUS_FAILED;
  }
  const WordOrder order = link.link().word_order;
  value = dword_of_words(order, static_cast<std::uint16_t>(bits >> 16),
                         static_cast<std::uint16_t>(bits));
  return STATUS_SUCCESS;
}

StatusCode microwire_eeprom_write_32(const Link& link, std::uint16_t offset, std::uint32_t value) {
  if (!dword_fits(link, offset)) return STATUS_BAD_OFFSET;
  if (const StatusCode reach = link.reach(); reach != STATUS_SUCCESS) return reach;
  const CommandSet& set = commands_for(link);
  const std::uint32_t word_address = offset / 2u;
  const WordOrder order = link.link().word_order;
  if (!write_word(link, set, word_address, word_in_part(order, value, true)) ||
      !write_word(link, set, word_address + 1, word_in_part(order, value, false))) {
    link.entry().eeprom_fault = FAULT_BUSY;  // the part never showed ready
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
