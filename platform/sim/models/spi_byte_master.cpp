// SPDX-License-Identifier: MIT
// The byte-wide SPI master register of a PCI Express bridge: one byte per write, in front
// of a 25xx part.
#include "sim/models/spi_byte_master.h"

namespace kvo::sim {

namespace {

constexpr std::uint32_t BYTE_MASK = 0xFF;  // bits 7:0: byte to send
constexpr unsigned RECEIVED_SHIFT = 8;     // bits 15:8: byte received
constexpr unsigned CODE_SHIFT = 16;        // bits 18:16: transfer code
constexpr std::uint32_t CODE_MASK = 0x7;
constexpr std::uint32_t CODE_SEND = 5;
constexpr std::uint32_t CODE_RECEIVE = 6;
constexpr std::uint32_t END = 0;                 // the whole register written as 0
constexpr std::uint32_t BUSY = 1u << 19;         // transfer in progress
constexpr std::uint32_t NOT_FLAGGED = 1u << 20;  // presence without the flag
constexpr std::uint32_t PRESENT = 1u << 21;      // EEPROM present
constexpr unsigned WIDTH_SHIFT = 23;             // bits 24:23: reported address width
constexpr std::uint32_t WIDTH_MASK = 0x3;
constexpr std::uint32_t ECHOED = CODE_MASK << CODE_SHIFT | BYTE_MASK;  // read back as written

constexpr std::uint8_t DUMMY = 0x00;  // sent while receiving
constexpr std::uint64_t NS_PER_US = 1000;

std::uint32_t code_of(std::uint32_t request) {
  return request >> CODE_SHIFT & CODE_MASK;
}

}  // namespace

SpiByteMaster::SpiByteMaster(EepromStore& store, const EepromDescription& part,
                             const ModelKeys& keys, const ModelHost& host)
    : store_(store),
      part_(store, part, host),
      flagged_(keys.flagged),
      stuck_transfer_(keys.stuck_transfer),
      transfer_ns_(keys.transfer_us * NS_PER_US),
      reported_width_(keys.reported_width),
      host_(host) {}

void SpiByteMaster::settle() {
  if (!running_ || stuck_transfer_ || hung_ || host_.now_ns() < due_ns_) return;
  const std::uint32_t request = *running_;
  running_.reset();
  run(request);
}

std::uint32_t SpiByteMaster::read() {
  settle();
  std::uint32_t value = (written_ & ECHOED) | std::uint32_t{received_} << RECEIVED_SHIFT;
  if (running_) value |= BUSY;
  if (!flagged_) value |= NOT_FLAGGED;
  if (store_.present()) value |= PRESENT;
  value |= (reported_width_ & WIDTH_MASK) << WIDTH_SHIFT;
  return value;
}

void SpiByteMaster::write(std::uint32_t value) {
  settle();
  if (running_) return;  // a busy master takes no request, not even the end
  written_ = value;
  if (value == END) return part_.deselect();
  const std::uint32_t code = code_of(value);
  if (code != CODE_SEND && code != CODE_RECEIVE) return;
  if (transfer_ns_ == 0 && !stuck_transfer_) return run(value);
  running_ = value;
  const std::uint64_t now = host_.now_ns();
  due_ns_ = transfer_ns_ > UINT64_MAX - now ? UINT64_MAX : now + transfer_ns_;
}

void SpiByteMaster::run(std::uint32_t request) {
  part_.select();  // the first byte after an end starts a new command
  if (code_of(request) == CODE_SEND) {
    (void)part_.transfer(static_cast<std::uint8_t>(request & BYTE_MASK));
  } else {
    received_ = part_.transfer(DUMMY);
  }
  // A byte the part did not answer never arrives: the transfer stays in progress.
  if (part_.failed()) {
    hung_ = true;
    running_ = request;
  }
}

}  // namespace kvo::sim
