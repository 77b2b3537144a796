// SPDX-License-Identifier: MIT
// The on-chip EEPROM controller of a switch: a command register that runs whole dword
// transfers on a 25xx part, and a data register.
#include "sim/models/eeprom_controller.h"

namespace kvo::sim {

namespace {

// Control and status register.
constexpr std::uint32_t INDEX_LOW_MASK = 0x00001FFF;  // dword index bits 12:0
constexpr unsigned COMMAND_SHIFT = 13;                // command code in bits 15:13
constexpr std::uint32_t COMMAND_MASK = 0x7;
constexpr std::uint32_t PRESENT = 1u << 16;         // EEPROM present
constexpr std::uint32_t FLAGGED = 1u << 17;         // second presence status bit
constexpr std::uint32_t BUSY = 1u << 18;            // command in progress
constexpr std::uint32_t SPARE = 1u << 19;           // plain storage
constexpr std::uint32_t INDEX_HIGH = 1u << 20;      // dword index bit 13
constexpr std::uint32_t WIDTH_OVERRIDE = 1u << 21;  // address-width override (sticky)
constexpr unsigned WIDTH_SHIFT = 22;                // override width in bits 23:22
constexpr std::uint32_t WIDTH_MASK = 0x3;
constexpr std::uint32_t OVERRIDE_FIELDS = WIDTH_OVERRIDE | WIDTH_MASK << WIDTH_SHIFT;
constexpr unsigned STATUS_SHIFT = 24;  // part status byte in bits 31:24

// Command codes.
constexpr std::uint32_t CMD_WRITE = 2;
constexpr std::uint32_t CMD_READ = 3;
constexpr std::uint32_t CMD_READ_STATUS = 5;
constexpr std::uint32_t CMD_WRITE_ENABLE = 6;

constexpr std::uint8_t DUMMY = 0x00;  // sent while receiving
constexpr std::uint64_t NS_PER_US = 1000;

std::uint32_t command_code(std::uint32_t value) {
  return value >> COMMAND_SHIFT & COMMAND_MASK;
}

bool starts_transfer(std::uint32_t code) {
  return code == CMD_WRITE || code == CMD_READ || code == CMD_READ_STATUS ||
         code == CMD_WRITE_ENABLE;
}

std::uint32_t dword_index(std::uint32_t command) {
  return (command & INDEX_LOW_MASK) | ((command & INDEX_HIGH) ? 1u << 13 : 0);
}

}  // namespace

EepromController::EepromController(EepromStore& store, const EepromDescription& part,
                                   const ModelKeys& keys, const ModelHost& host,
                                   std::uint32_t initial_control, std::uint32_t initial_data)
    : store_(store),
      part_(store, part, host),
      flagged_(keys.flagged),
      width_override_supported_(keys.width_override),
      stuck_command_(keys.stuck_command),
      command_ns_(keys.command_us * NS_PER_US),
      host_(host),
      data_(initial_data) {
  store_fields(initial_control);
}

void EepromController::settle() {
  if (!running_ || stuck_command_ || hung_ || host_.now_ns() < due_ns_) return;
  const std::uint32_t command = *running_;
  running_.reset();
  run(command);
}

std::uint32_t EepromController::data() {
  settle();
  return data_;
}

void EepromController::write_data(std::uint32_t value) {
  settle();
  data_ = value;
}

// The override bit doubles as the write enable of the width field: a write without it (the
// bare read-status command, say) leaves override and width as they are.
void EepromController::store_fields(std::uint32_t value) {
  fields_ = (fields_ & OVERRIDE_FIELDS) | (value & (INDEX_LOW_MASK | SPARE | INDEX_HIGH));
  if (width_override_supported_ && (value & WIDTH_OVERRIDE)) {
    fields_ = (fields_ & ~OVERRIDE_FIELDS) | (value & OVERRIDE_FIELDS);
  }
}

std::uint32_t EepromController::read_control() {
  settle();
  std::uint32_t value = fields_ | static_cast<std::uint32_t>(status_byte_) << STATUS_SHIFT;
  if (store_.present()) value |= PRESENT;
  if (flagged_) value |= FLAGGED;
  if (running_) value |= BUSY;
  return value;
}

void EepromController::write_control(std::uint32_t value) {
  settle();
  store_fields(value);
  const std::uint32_t code = command_code(value);
  if (!starts_transfer(code) || running_) return;  // a busy controller takes no command
  if (command_ns_ == 0 && !stuck_command_) return run(value);
  running_ = value;
  const std::uint64_t now = host_.now_ns();
  due_ns_ = command_ns_ > UINT64_MAX - now ? UINT64_MAX : now + command_ns_;
}

unsigned EepromController::address_width() const {
  const std::uint32_t width = fields_ >> WIDTH_SHIFT & WIDTH_MASK;
  if ((fields_ & WIDTH_OVERRIDE) && width != 0) return width;
  return part_.address_bytes();
}

void EepromController::send_address(std::uint32_t byte_address) {
  for (unsigned i = address_width(); i-- > 0;) {
    (void)part_.transfer(static_cast<std::uint8_t>(byte_address >> 8 * i));
  }
}

void EepromController::run(std::uint32_t command) {
  const std::uint32_t byte_address = dword_index(command) * 4;
  part_.select();
  switch (command_code(command)) {
    case CMD_READ: {
      (void)part_.transfer(SPI_READ);
      send_address(byte_address);
      std::uint32_t value = 0;
      for (unsigned i = 0; i < 4; ++i) value |= std::uint32_t{part_.transfer(DUMMY)} << 8 * i;
      data_ = value;
      break;
    }
    case CMD_WRITE:
      (void)part_.transfer(SPI_WRITE);
      send_address(byte_address);
      for (unsigned i = 0; i < 4; ++i)
        (void)part_.transfer(static_cast<std::uint8_t>(data_ >> 8 * i));
      break;
    case CMD_WRITE_ENABLE:
      (void)part_.transfer(SPI_WREN);
      break;
    case CMD_READ_STATUS:
      (void)part_.transfer(SPI_RDSR);
      status_byte_ = part_.transfer(DUMMY);
      break;
  }
  part_.deselect();
  // A read the part did not answer never completes: the controller stays busy with it.
  if (part_.failed()) {
    hung_ = true;
    running_ = command;
  }
}

}  // namespace kvo::sim
