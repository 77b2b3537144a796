// SPDX-License-Identifier: MIT
// A 25xx SPI serial EEPROM, driven a byte at a time between select and deselect.
#include "sim/models/spi_eeprom.h"

namespace kvo::sim {

namespace {
constexpr std::uint8_t UNDRIVEN = 0xFF;  // SO floats high while the part drives nothing
constexpr std::uint8_t STATUS_WRITABLE = SPI_STATUS_BP | SPI_STATUS_WPEN;
constexpr unsigned BP_SHIFT = 2;
constexpr std::uint64_t NS_PER_US = 1000;
}  // namespace

SpiEeprom::SpiEeprom(EepromStore& store, const EepromDescription& part, const ModelHost& host)
    : store_(store),
      address_bytes_(part.address_bytes),
      page_size_(part.page_size.value_or(default_page_size(part.address_bytes))),
      host_(host),
      write_cycle_ns_(part.write_cycle_us * NS_PER_US),
      stuck_busy_(part.stuck_busy),
      protection_(static_cast<std::uint8_t>((part.block_protect << BP_SHIFT) & SPI_STATUS_BP)) {}

bool SpiEeprom::write_in_progress() const {
  return stuck_busy_ || host_.now_ns() < cycle_end_ns_;
}

// The latch clears when a write cycle ends.
void SpiEeprom::end_finished_cycle() {
  if (!cycle_started_ || write_in_progress()) return;
  cycle_started_ = false;
  write_enabled_ = false;
}

void SpiEeprom::select() {
  if (selected_) return;
  end_finished_cycle();
  selected_ = true;
  phase_ = Phase::instruction;
  address_ = 0;
  write_buffer_.clear();
  bytes_latched_ = 0;
}

std::uint8_t SpiEeprom::transfer(std::uint8_t in) {
  if (!selected_ || !store_.present() || failed_) return UNDRIVEN;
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
      // A sequential read wraps at the end: the store wraps the address it is given.
      if (store_.read_fails(address_)) {
        failed_ = true;  // a dead part from here on: SO floats high, commands go unanswered
        return UNDRIVEN;
      }
      const std::uint8_t out = store_.read(address_++);
      return out;
    }
    case Phase::write_data:
      latch_data(in);
      return UNDRIVEN;
    case Phase::status_data:
      if (write_buffer_.empty()) write_buffer_.push_back(in);  // one status byte is taken
      return UNDRIVEN;
    case Phase::status:
      return status();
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
    case SPI_WRSR:
      phase_ = Phase::status_data;
      break;
    default:
      break;
  }
}

void SpiEeprom::deselect() {
  if (!selected_) return;
  selected_ = false;
  if (phase_ == Phase::latch) write_enabled_ = instruction_ == SPI_WREN;
  const bool data_taken =
      (phase_ == Phase::write_data || phase_ == Phase::status_data) && !write_buffer_.empty();
  if (data_taken && write_enabled_) start_cycle();
  phase_ = Phase::ignore;
}

void SpiEeprom::start_cycle() {
  if (!store_.writable()) {  // a protected array starts no cycle; the command is spent
    write_enabled_ = false;
    return;
  }
  if (phase_ == Phase::status_data) {
    protection_ = write_buffer_.front() & STATUS_WRITABLE;
  } else {
    program_data();
  }
  const std::uint64_t now = host_.now_ns();
  cycle_end_ns_ = write_cycle_ns_ > UINT64_MAX - now ? UINT64_MAX : now + write_cycle_ns_;
  cycle_started_ = true;
  end_finished_cycle();  // a cycle of no time is over at once
}

// Bytes past the end of the page wrap to its start and take the place of those sent there
// before, as in the part's page latch.
void SpiEeprom::latch_data(std::uint8_t in) {
  if (write_buffer_.size() < page_size_) {
    write_buffer_.push_back(in);
  } else {
    write_buffer_[bytes_latched_ % page_size_] = in;
  }
  ++bytes_latched_;
}

// The latched bytes go to the page of the first address, from that address on, wrapping
// inside the page.
void SpiEeprom::program_data() {
  const std::uint32_t page_start = address_ - address_ % page_size_;
  const std::uint32_t first = address_ - page_start;
  for (std::size_t i = 0; i < write_buffer_.size(); ++i) {
    const auto address = static_cast<std::uint32_t>(page_start + (first + i) % page_size_);
    if (!protected_address(address % store_.size())) store_.write(address, write_buffer_[i]);
  }
}

// Block protection covers the upper quarter, the upper half or the whole array.
bool SpiEeprom::protected_address(std::uint32_t address) const {
  const unsigned level = (protection_ & SPI_STATUS_BP) >> BP_SHIFT;
  if (level == 0) return false;
  const std::uint64_t size = store_.size();
  const std::uint64_t first = level == 3 ? 0 : size - size / (level == 1 ? 4 : 2);
  return address >= first;
}

std::uint8_t SpiEeprom::status() {
  end_finished_cycle();
  std::uint8_t value = protection_;
  if (write_enabled_) value |= SPI_STATUS_WEL;
  if (write_in_progress()) value |= SPI_STATUS_WIP;
  return value;
}

}  // namespace kvo::sim
