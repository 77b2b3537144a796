// SPDX-License-Identifier: MIT
// A 93Cx6 three-wire serial EEPROM (16-bit words): an edge-driven state machine on CS, CLK, DI.
#include "sim/models/microwire_eeprom.h"

#include <memory>

namespace kvo::sim {

namespace {

constexpr unsigned OPCODE_BITS = 2;
constexpr unsigned WORD_BITS = 16;

// Opcodes after the start bit.
constexpr std::uint32_t OP_EXTENDED = 0;  // EWEN, EWDS, WRAL, ERAL by the top address bits
constexpr std::uint32_t OP_WRITE = 1;
constexpr std::uint32_t OP_READ = 2;
constexpr std::uint32_t OP_ERASE = 3;

// Top two address bits of the extended instructions.
constexpr std::uint32_t EXT_EWDS = 0;
constexpr std::uint32_t EXT_WRAL = 1;
constexpr std::uint32_t EXT_ERAL = 2;
constexpr std::uint32_t EXT_EWEN = 3;

constexpr std::uint16_t ERASED_WORD = 0xFFFF;
constexpr std::uint64_t NS_PER_US = 1000;

}  // namespace

MicrowireEeprom::MicrowireEeprom(EepromStore& store, unsigned address_bits, const ModelHost& host,
                                 std::uint64_t write_cycle_us, bool stuck_busy)
    : store_(store),
      address_bits_(address_bits),
      host_(host),
      write_cycle_ns_(write_cycle_us * NS_PER_US),
      stuck_busy_(stuck_busy) {}

bool MicrowireEeprom::busy() const {
  return stuck_busy_ || failed_ || host_.now_ns() < cycle_end_ns_;
}

void MicrowireEeprom::drive(bool chip_select, bool clock, bool data_in) {
  const bool select_rises = chip_select && !chip_select_;
  const bool select_falls = !chip_select && chip_select_;
  const bool clock_rises = clock && !clock_;
  chip_select_ = chip_select;
  clock_ = clock;
  if (!store_.present() || failed_) return;
  // A clock edge together with a chip-select edge violates the set-up time: not sampled.
  if (select_falls) return end_select();
  if (select_rises) return begin_select();
  if (chip_select && clock_rises) clock_in(data_in);
}

void MicrowireEeprom::begin_select() {
  driven_ = false;
  phase_ = busy() ? Phase::status : Phase::await_start;
}

void MicrowireEeprom::end_select() {
  const bool data_complete = phase_ == Phase::write_data && bits_ >= WORD_BITS;
  const bool erase_complete = phase_ == Phase::complete && pending_ != Pending::none;
  if ((data_complete || erase_complete) && write_enabled_) start_programming();
  pending_ = Pending::none;
  phase_ = Phase::standby;
  driven_ = false;
}

void MicrowireEeprom::clock_in(bool bit) {
  // Ready shows until a start bit: once the cycle has ended the part takes instructions.
  if (phase_ == Phase::status && !busy()) phase_ = Phase::await_start;
  switch (phase_) {
    case Phase::await_start:
      if (bit) {  // leading zeros before the start bit are ignored
        phase_ = Phase::instruction;
        shift_ = 0;
        bits_ = 0;
        driven_ = false;
      }
      break;
    case Phase::instruction:
      shift_ = shift_ << 1 | (bit ? 1 : 0);
      if (++bits_ == OPCODE_BITS + address_bits_) decode_instruction();
      break;
    case Phase::read_out:
      shift_out_next_bit();
      break;
    case Phase::write_data:
      if (bits_ < WORD_BITS) {  // clocks after the 16th data bit are ignored
        data_ = static_cast<std::uint16_t>(data_ << 1 | (bit ? 1 : 0));
        ++bits_;
      }
      break;
    case Phase::standby:
    case Phase::complete:
    case Phase::status:
      break;
  }
}

void MicrowireEeprom::decode_instruction() {
  const std::uint32_t opcode = shift_ >> address_bits_;
  address_ = shift_ & ((1u << address_bits_) - 1);
  bits_ = 0;
  data_ = 0;
  phase_ = Phase::complete;
  switch (opcode) {
    case OP_READ:
      if (store_.read_fails(byte_address(address_))) return fail();
      data_ = store_.read_word(byte_address(address_));
      out_bit_ = WORD_BITS;
      driven_ = true;
      out_level_ = false;  // the dummy 0 before the first data bit
      phase_ = Phase::read_out;
      break;
    case OP_WRITE:
      pending_ = Pending::write;
      phase_ = Phase::write_data;
      break;
    case OP_ERASE:
      pending_ = Pending::erase;
      break;
    case OP_EXTENDED:
      switch (address_ >> (address_bits_ - 2)) {
        case EXT_EWEN:
          write_enabled_ = true;
          break;
        case EXT_EWDS:
          write_enabled_ = false;
          break;
        case EXT_ERAL:
          pending_ = Pending::erase_all;
          break;
        case EXT_WRAL:
          pending_ = Pending::write_all;
          phase_ = Phase::write_data;
          break;
      }
      break;
  }
}

void MicrowireEeprom::shift_out_next_bit() {
  if (out_bit_ == 0) {  // sequential read goes on with the next word, without a dummy bit
    address_ = (address_ + 1) & ((1u << address_bits_) - 1);
    if (store_.read_fails(byte_address(address_))) return fail();
    data_ = store_.read_word(byte_address(address_));
    out_bit_ = WORD_BITS;
  }
  --out_bit_;
  out_level_ = (data_ >> out_bit_ & 1) != 0;
}

// A word that fails to read leaves the part as a dead one: data out held low from there on
// (the word and every later bit read as 0, and the part shows busy whenever it is selected),
// and it takes no instruction any more.
void MicrowireEeprom::fail() {
  failed_ = true;
  phase_ = Phase::standby;
  pending_ = Pending::none;
}

void MicrowireEeprom::start_programming() {
  if (!store_.writable()) return;  // a protected array starts no cycle
  program();
  const std::uint64_t now = host_.now_ns();
  cycle_end_ns_ = write_cycle_ns_ > UINT64_MAX - now ? UINT64_MAX : now + write_cycle_ns_;
}

void MicrowireEeprom::program() {
  const std::uint32_t words = 1u << address_bits_;
  switch (pending_) {
    case Pending::write:
      store_.write_word(byte_address(address_), data_);
      break;
    case Pending::erase:
      store_.write_word(byte_address(address_), ERASED_WORD);
      break;
    case Pending::write_all:
      for (std::uint32_t w = 0; w < words; ++w) store_.write_word(byte_address(w), data_);
      break;
    case Pending::erase_all:
      for (std::uint32_t w = 0; w < words; ++w) store_.write_word(byte_address(w), ERASED_WORD);
      break;
    case Pending::none:
      break;
  }
}

std::uint32_t MicrowireEeprom::byte_address(std::uint32_t word) const {
  return word * 2;
}

bool MicrowireEeprom::data_out() const {
  if (!store_.present() || !chip_select_) return true;
  if (failed_) return false;
  if (phase_ == Phase::status && busy()) return false;
  return driven_ ? out_level_ : true;
}

namespace {

std::unique_ptr<PinPart> build_microwire_eeprom(EepromStore& store, const EepromDescription& part,
                                                const ModelHost& host) {
  return std::make_unique<MicrowireEeprom>(store, microwire_address_bits(part), host,
                                           part.write_cycle_us, part.stuck_busy);
}

}  // namespace

// The 93Cx6 parts of the Microwire link, 16-bit words.
extern const PinPartModel MICROWIRE_EEPROM{EepromProtocol::microwire, 2, &build_microwire_eeprom};

}  // namespace kvo::sim
