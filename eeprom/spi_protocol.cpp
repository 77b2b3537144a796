// Byte-wise SPI link of chips 0x2350 and 0x2351: one byte per access of register 0x1004.
#include "spi_protocol.h"

#include "payload_records.h"
#include "ready_floor.h"
#include "register_access.h"

namespace kvo::eeprom {
namespace {

constexpr std::uint32_t REG_SPI = 0x1004;               // SPI master control register
constexpr std::uint32_t TRANSFER_SEND = 0x00050000;     // bits 18:16 = 5: send bits 7:0
constexpr std::uint32_t TRANSFER_RECEIVE = 0x00060000;  // bits 18:16 = 6: receive to bits 15:8
constexpr std::uint32_t TRANSFER_END = 0;               // ends the EEPROM command
constexpr unsigned RECEIVED_SHIFT = 8;                  // bits 15:8: byte received
constexpr std::uint32_t BIT_BUSY = 1u << 19;            // transfer in progress
constexpr std::uint32_t BIT_PLAIN = 1u << 20;           // with bit 21: present and not flagged
constexpr std::uint32_t BIT_PRESENT = 1u << 21;         // EEPROM present
constexpr unsigned REPORTED_WIDTH_SHIFT = 23;           // bits 24:23: address bytes, 0 = none

constexpr std::uint8_t CMD_READ = 0x03;           // read from the address that follows
constexpr std::uint8_t CMD_WRITE = 0x02;          // write to the address that follows
constexpr std::uint8_t CMD_WRITE_ENABLE = 0x06;   // sent alone
constexpr std::uint8_t CMD_READ_STATUS = 0x05;    // answered by one status byte
constexpr std::uint8_t STATUS_WRITE_BUSY = 0x01;  // status bit 0: write in progress

// Counted attempts of the two waits; after them each goes on until its time floor.
constexpr int IDLE_POLLS = 100000;   // control register reads while a byte moves
constexpr int READY_ATTEMPTS = 200;  // read-status commands while the EEPROM is busy

std::uint32_t read_control(DeviceEntry& entry) {
  return hw::window_register_read(entry, REG_SPI);
}

void write_control(DeviceEntry& entry, std::uint32_t value) {
  (void)hw::window_register_write(entry, REG_SPI, value);
}

void end_command(DeviceEntry& entry) {
  write_control(entry, TRANSFER_END);
}

// Address bytes sent after a command: the chip's own report wins over the entry's setting.
unsigned address_width(DeviceEntry& entry) {
  const unsigned reported = (read_control(entry) >> REPORTED_WIDTH_SHIFT) & 3u;
  if (reported != 0) return reported;
  const unsigned recorded = entry.eeprom_address_width;
  return (recorded >= 1 && recorded <= 3) ? recorded : DEFAULT_EEPROM_ADDRESS_WIDTH;
}

bool offset_fits(std::uint16_t offset, unsigned width) {
  return width != 1 || offset <= 0xFF;
}

bool send_address(DeviceEntry& entry, std::uint16_t offset, unsigned width) {
  const auto high = static_cast<std::uint8_t>(offset >> 8);
  const auto low = static_cast<std::uint8_t>(offset);
  if (width >= 3 && !spi_send_byte(entry, 0x00)) return false;
  if (width >= 2 && !spi_send_byte(entry, high)) return false;
  return spi_send_byte(entry, low);
}

bool read_sequence(DeviceEntry& entry, std::uint16_t offset, unsigned width, std::uint16_t& value) {
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  if (!spi_send_byte(entry, CMD_READ) || !send_address(entry, offset, width) ||
      !spi_receive_byte(entry, low) || !spi_receive_byte(entry, high)) {
    return false;
  }
  value = static_cast<std::uint16_t>(low | (high << 8));
  return true;
}

bool write_sequence(DeviceEntry& entry, std::uint16_t offset, unsigned width, std::uint16_t value) {
  if (!spi_send_byte(entry, CMD_WRITE_ENABLE)) return false;
  end_command(entry);
  return spi_send_byte(entry, CMD_WRITE) && send_address(entry, offset, width) &&
         spi_send_byte(entry, static_cast<std::uint8_t>(value)) &&
         spi_send_byte(entry, static_cast<std::uint8_t>(value >> 8));
}

// One read-status command; dead when the link could not move a byte, since a link that cannot
// move a byte will not bring a ready status either.
Poll eeprom_status(DeviceEntry& entry) {
  std::uint8_t status = 0;
  const bool answered = spi_send_byte(entry, CMD_READ_STATUS) && spi_receive_byte(entry, status);
  end_command(entry);
  if (!answered) return Poll::dead;
  return (status & STATUS_WRITE_BUSY) == 0 ? Poll::ready : Poll::busy;
}

}  // namespace

bool spi_wait_idle(DeviceEntry& entry) {
  ReadyFloor floor;
  int reads = 0;
  return wait_with_floor(floor, IDLE_POLLS, [&entry, &reads] {
    const bool idle = (read_control(entry) & BIT_BUSY) == 0;
    const bool untested = ++reads == IDLE_POLLS;  // the last counted read is not tested
    return idle && !untested ? Poll::ready : Poll::busy;
  });
}

bool spi_send_byte(DeviceEntry& entry, std::uint8_t byte) {
  if (!spi_wait_idle(entry)) return false;
  write_control(entry, TRANSFER_SEND | byte);
  return spi_wait_idle(entry);
}

bool spi_receive_byte(DeviceEntry& entry, std::uint8_t& byte) {
  if (!spi_wait_idle(entry)) return false;
  write_control(entry, TRANSFER_RECEIVE);
  if (!spi_wait_idle(entry)) return false;
  byte = static_cast<std::uint8_t>(read_control(entry) >> RECEIVED_SHIFT);
  return true;
}

bool spi_wait_ready(DeviceEntry& entry) {
  ReadyFloor floor;
  return wait_with_floor(floor, READY_ATTEMPTS, [&entry] { return eeprom_status(entry); });
}

StatusCode spi_eeprom_read_16(DeviceEntry& entry, std::uint16_t offset, std::uint16_t& value) {
  value = 0xFFFF;
  const unsigned width = address_width(entry);
  if (!offset_fits(offset, width)) return STATUS_BAD_OFFSET;
  if (!spi_wait_ready(entry)) return STATUS_FAILED;
  std::uint16_t data = 0;
  const bool done = read_sequence(entry, offset, width, data);
  end_command(entry);
  if (!done) return STATUS_FAILED;
  value = data;
  return STATUS_SUCCESS;
}

StatusCode spi_eeprom_write_16(DeviceEntry& entry, std::uint16_t offset, std::uint16_t value) {
  const unsigned width = address_width(entry);
  if (!offset_fits(offset, width)) return STATUS_BAD_OFFSET;
  if (!spi_wait_ready(entry)) return STATUS_FAILED;
  const bool done = write_sequence(entry, offset, width, value);
  end_command(entry);
  // The EEPROM's write cycle is covered by the ready wait of the next operation.
  return done ? STATUS_SUCCESS : STATUS_FAILED;
}

StatusCode spi_eeprom_present(DeviceEntry& entry, std::uint32_t& presence) {
  const std::uint32_t control = read_control(entry);
  if ((control & BIT_PRESENT) == 0) {
    presence = EEPROM_ABSENT;
  } else {
    presence = (control & BIT_PLAIN) != 0 ? EEPROM_PRESENT : EEPROM_PRESENT_FLAGGED;
  }
  return STATUS_SUCCESS;
}

}  // namespace kvo::eeprom
