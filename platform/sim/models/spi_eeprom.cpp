// A 25xx SPI serial EEPROM, driven a byte at a time between select and deselect.
#include "sim/models/spi_eeprom.h"

namespace kvo::sim {

namespace {
constexpr std::uint8_t UNDRIVEN = 0xFF;  // SO floats high while the part drives nothing
}  // namespace

SpiEeprom::SpiEeprom(EepromStore& store, unsigned address_bytes, std::uint32_t busy_polls,
                     bool stuck_busy)
    : store_(store),
      address_bytes_(address_bytes),
      busy_polls_(busy_polls),
      stuck_busy_(stuck_busy) {}

void SpiEeprom::select() {
  if (selected_) return;
  selected_ = true;
  phase_ = Phase::instruction;
  address_ = 0;
  write_buffer_.clear();
}

std::uint8_t SpiEeprom::transfer(std::uint8_t in) {
  if (!selected_ || !store_.present()) return UNDRIVEN;
  switch (phase_) {
    case Phase::instruction:
      take_instruction(in);
      return UNDRIVEN;
    case Phase::address:
      address_ = address_ << 8 | in;
      if (--address_left_ == 0) {
        phase_ = instruction_ == SPI_READ ? Phase::read_data : Phase::write_data;
      }
      return UNDRIVEN;
    case Phase::read_data: {
      const std::uint8_t out = store_.read(address_);
      address_ = (address_ + 1) % store_.size();  // a sequential read wraps at the end
      return out;
    }
    case Phase::write_data:
      if (write_buffer_.size() < store_.size()) write_buffer_.push_back(in);
      return UNDRIVEN;
    case Phase::status:
      return next_status();
    case Phase::latch:  // a latch instruction takes effect only when it comes alone
    case Phase::ignore:
      phase_ = Phase::ignore;
      return UNDRIVEN;
  }
  return UNDRIVEN;
}

void SpiEeprom::take_instruction(std::uint8_t instruction) {
  instruction_ = instruction;
  phase_ = Phase::ignore;
  // While a write is in progress the part answers only the status read.
  if (write_in_progress() && instruction != SPI_RDSR) return;
  switch (instruction) {
    case SPI_READ:
    case SPI_WRITE:
      address_left_ = address_bytes_;
      phase_ = Phase::address;
      break;
    case SPI_WREN:
    case SPI_WRDI:
      phase_ = Phase::latch;
      break;
    case SPI_RDSR:
      phase_ = Phase::status;
      break;
    default:
      break;
  }
}

void SpiEeprom::deselect() {
  if (!selected_) return;
  selected_ = false;
  if (phase_ == Phase::latch) write_enabled_ = instruction_ == SPI_WREN;
  if (phase_ == Phase::write_data && !write_buffer_.empty() && write_enabled_) start_programming();
  phase_ = Phase::ignore;
}

void SpiEeprom::start_programming() {
  if (!store_.writable()) {  // a protected array starts no cycle; the command is spent
    write_enabled_ = false;
    return;
  }
  if (stuck_busy_) {  // the cycle never ends, and nothing lands
    cycle_ = Cycle::stuck;
    return;
  }
  for (std::size_t i = 0; i < write_buffer_.size(); ++i) {
    store_.write(static_cast<std::uint32_t>(address_ + i), write_buffer_[i]);
  }
  busy_left_ = busy_polls_;
  cycle_ = Cycle::programming;
  if (busy_left_ == 0) {
    cycle_ = Cycle::idle;
    write_enabled_ = false;
  }
}

std::uint8_t SpiEeprom::next_status() {
  std::uint8_t status = write_enabled_ ? SPI_STATUS_WEL : 0;
  if (!write_in_progress()) return status;
  status |= SPI_STATUS_WIP;
  if (cycle_ == Cycle::programming && --busy_left_ == 0) {
    cycle_ = Cycle::idle;
    write_enabled_ = false;  // the latch clears at the end of the write cycle
  }
  return status;
}

}  // namespace kvo::sim
