// SPDX-License-Identifier: MIT
// Byte-wise SPI link of chips 0x2350 and 0x2351: one byte per access of register 0x1004,
// reached through the link's accessor.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "eeprom_protocol.h"
#include "payload_records.h"
#include "ready_floor.h"

namespace kvo::eeprom {
namespace {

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

// The width probe: two sequential reads of this many bytes, from offset 0 and from offset 1.
constexpr std::size_t PROBE_BYTES = 16;
constexpr unsigned WIDEST_ADDRESS = 3;  // address bytes of the largest 25xx parts
static_assert(link_of(EepromProtocol::spi).address_bytes == DEFAULT_EEPROM_ADDRESS_WIDTH,
              "an entry starts with the width the link row sends by default");

// The SPI master is the link's control register, SPI_CONTROL in the configuration window.
void end_command(const Link& link) {
  link.write_control(TRANSFER_END);
}

bool spi_wait_idle(const Link& link);
bool spi_wait_ready(const Link& link);
bool read_sequence(const Link& link, std::uint16_t offset, unsigned width,
                   std::span<std::uint8_t> bytes);

// Reads from offset 0 and from offset 1 with `width` address bytes: with the part's own width
// the second read is the first moved on by one byte. With more address bytes than the part
// takes, both reads start at the same address; with fewer, the part completes its address
// from the bytes clocked while receiving, and the two reads start 256 or 65536 bytes apart.
// Nothing when the link fails.
std::optional<bool> reads_in_step(const Link& link, unsigned width) {
  std::array<std::uint8_t, PROBE_BYTES> from_0{};
  std::array<std::uint8_t, PROBE_BYTES> from_1{};
  bool done = read_sequence(link, 0, width, from_0);
  end_command(link);
  done = done && read_sequence(link, 1, width, from_1);
  end_command(link);
  if (!done) return std::nullopt;
  return std::equal(from_1.begin(), from_1.end() - 1, from_0.begin() + 1);
}

// Read commands only: the width whose reads alone keep in step, or 0 when none or more than
// one does (an erased or uniform start reads alike at every width); nothing when the part or
// the link does not answer.
std::optional<std::uint8_t> probe_width(const Link& link) {
  if (!spi_wait_ready(link)) return std::nullopt;
  std::uint8_t found = 0;
  for (unsigned width = 1; width <= WIDEST_ADDRESS; ++width) {
    const std::optional<bool> in_step = reads_in_step(link, width);
    if (!in_step) return std::nullopt;
    if (!*in_step) continue;
    if (found != 0) return 0;
    found = static_cast<std::uint8_t>(width);
  }
  return found;
}

std::uint8_t spi_probe_width(const Link& link) {
  return probe_width(link).value_or(0);
}

// The first access that needs the width settles it, unless the address-width message did. A
// part that does not answer leaves it unsettled (its fault recorded) for a later access.
void settle_width(const Link& link) {
  const std::optional<std::uint8_t> probed = probe_width(link);
  if (!probed) return;
  if (*probed != 0) link.entry().eeprom_address_width = *probed;
  link.entry().eeprom_width_source = *probed != 0 ? WIDTH_PROBED : WIDTH_DEFAULT;
}

// Address bytes sent after a command: the chip's own report wins over the entry's width.
unsigned address_width(const Link& link) {
  const unsigned reported = (link.read_control() >> REPORTED_WIDTH_SHIFT) & 3u;
  if (reported != 0) return reported;
  if (link.entry().eeprom_width_source == WIDTH_UNSETTLED) settle_width(link);
  const unsigned recorded = link.entry().eeprom_address_width;
  return (recorded >= 1 && recorded <= WIDEST_ADDRESS) ? recorded : DEFAULT_EEPROM_ADDRESS_WIDTH;
}

// Whether the last byte of an access at `offset` is reachable with `width` address bytes.
bool offset_fits(std::uint32_t last_byte, unsigned width) {
  return width != 1 || last_byte <= 0xFF;
}

bool spi_send_byte(const Link& link, std::uint8_t byte);
bool spi_receive_byte(const Link& link, std::uint8_t& byte);

bool send_address(const Link& link, std::uint16_t offset, unsigned width) {
  const auto high = static_cast<std::uint8_t>(offset >> 8);
  const auto low = static_cast<std::uint8_t>(offset);
  if (width >= 3 && !spi_send_byte(link, 0x00)) return false;
  if (width >= 2 && !spi_send_byte(link, high)) return false;
  return spi_send_byte(link, low);
}

// One read command that receives every byte, from the address on.
bool read_sequence(const Link& link, std::uint16_t offset, unsigned width,
                   std::span<std::uint8_t> bytes) {
  if (!spi_send_byte(link, CMD_READ) || !send_address(link, offset, width)) return false;
  for (std::uint8_t& byte : bytes) {
    if (!spi_receive_byte(link, byte)) return false;
  }
  return true;
}

// Write enable, then one write command that carries every byte.
bool write_sequence(const Link& link, std::uint16_t offset, unsigned width,
                    std::span<const std::uint8_t> bytes) {
  if (!spi_send_byte(link, CMD_WRITE_ENABLE)) return false;
  end_command(link);
  if (!spi_send_byte(link, CMD_WRITE) || !send_address(link, offset, width)) return false;
  for (const std::uint8_t byte : bytes) {
    if (!spi_send_byte(link, byte)) return false;
  }
  return true;
}

// One read-status command; dead when the link could not move a byte, since a link that cannot
// move a byte will not bring a ready status either.
Poll eeprom_status(const Link& link) {
  std::uint8_t status = 0;
  const bool answered = spi_send_byte(link, CMD_READ_STATUS) && spi_receive_byte(link, status);
  end_command(link);
  if (!answered) return Poll::dead;
  return (status & STATUS_WRITE_BUSY) == 0 ? Poll::ready : Poll::busy;
}

bool spi_wait_idle(const Link& link) {
  ReadyFloor floor;
  int reads = 0;
  const bool idle = wait_with_floor(floor, IDLE_POLLS, [&link, &reads] {
    const bool idle = (link.read_control() & BIT_BUSY) == 0;
    const bool untested = ++reads == IDLE_POLLS;  // the last counted read is not tested
    return idle && !untested ? Poll::ready : Poll::busy;
  });
  if (!idle) link.entry().eeprom_fault = FAULT_NO_COMPLETION;
  return idle;
}

bool spi_send_byte(const Link& link, std::uint8_t byte) {
  if (!spi_wait_idle(link)) return false;
  link.write_control(TRANSFER_SEND | byte);
  return spi_wait_idle(link);
}

bool spi_receive_byte(const Link& link, std::uint8_t& byte) {
  if (!spi_wait_idle(link)) return false;
  link.write_control(TRANSFER_RECEIVE);
  if (!spi_wait_idle(link)) return false;
  byte = static_cast<std::uint8_t>(link.read_control() >> RECEIVED_SHIFT);
  return true;
}

// A part that answers but stays busy is said so; a link that stopped moving bytes already is.
bool spi_wait_ready(const Link& link) {
  ReadyFloor floor;
  const bool ready =
      wait_with_floor(floor, READY_ATTEMPTS, [&link] { return eeprom_status(link); });
  if (!ready && link.entry().eeprom_fault == FAULT_NONE) link.entry().eeprom_fault = FAULT_BUSY;
  return ready;
}

// While the width is only assumed (the probe could not tell it on the part as it was), a write
// is checked by a fresh probe of what the part holds now: a read-back sends the addresses the
// write sent, and where they are wrong both land on the same bytes and agree. A probe that
// tells the width in use settles it; one that tells another says the write landed at other
// offsets (false). One that still cannot tell, or finds no answer, leaves it to the next access.
bool assumed_width_holds(const Link& link, unsigned width) {
  if (link.entry().eeprom_width_source != WIDTH_DEFAULT) return true;
  const std::optional<std::uint8_t> probed = probe_width(link);
  if (!probed || *probed == 0) return true;
  if (*probed != width) return false;
  link.entry().eeprom_width_source = WIDTH_PROBED;
  return true;
}

// What a read or write command of `count` bytes from `offset` needs first: the width in use
// (settled where no access has settled it yet), room for the bytes within what it addresses
// and a ready part. STATUS_BAD_OFFSET past 0xFF with one address byte; STATUS_FAILED when the
// link never goes idle or the EEPROM never gets ready (or did not answer the width probe).
StatusCode start_command(const Link& link, std::uint16_t offset, std::size_t count,
                         unsigned& width) {
  width = address_width(link);
  if (link.entry().eeprom_fault != FAULT_NONE) return STATUS_FAILED;  // the probe found no answer
  if (count == 0) return STATUS_SUCCESS;
  if (!offset_fits(offset + count - 1u, width)) return STATUS_BAD_OFFSET;
  return spi_wait_ready(link) ? STATUS_SUCCESS : STATUS_FAILED;
}

// The native read: one value in a command of its own, not through the page read, so that a
// load's last pass checks its page writes by another route. Failed reads give 0xFFFF.
StatusCode spi_eeprom_read_16(const Link& link, std::uint16_t offset, std::uint16_t& value) {
  value = 0xFFFF;
  unsigned width = 0;
  if (const StatusCode started = start_command(link, offset, 2, width); started != STATUS_SUCCESS) {
    return started;
  }
  std::uint8_t data[2] = {0, 0};
  const bool done = read_sequence(link, offset, width, data);
  end_command(link);
  if (!done) return STATUS_FAILED;
  value = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  return STATUS_SUCCESS;
}

// Failed reads give all ones.
StatusCode spi_eeprom_read_page(const Link& link, std::uint16_t offset,
                                std::span<std::uint8_t> bytes) {
  std::fill(bytes.begin(), bytes.end(), 0xFF);
  unsigned width = 0;
  const StatusCode started = start_command(link, offset, bytes.size(), width);
  if (started != STATUS_SUCCESS || bytes.empty()) return started;
  std::vector<std::uint8_t> data(bytes.size(), 0);
  const bool done = read_sequence(link, offset, width, data);
  end_command(link);
  if (!done) return STATUS_FAILED;
  std::copy(data.begin(), data.end(), bytes.begin());
  return STATUS_SUCCESS;
}

StatusCode spi_eeprom_write_page(const Link& link, std::uint16_t offset,
                                 std::span<const std::uint8_t> bytes) {
  unsigned width = 0;
  const StatusCode started = start_command(link, offset, bytes.size(), width);
  if (started != STATUS_SUCCESS || bytes.empty()) return started;
  const bool done = write_sequence(link, offset, width, bytes);
  end_command(link);
  // The EEPROM's write cycle is covered by the ready wait of the next operation.
  if (!done) return STATUS_FAILED;
  return assumed_width_holds(link, width) ? STATUS_SUCCESS : STATUS_BAD_OFFSET;
}

StatusCode spi_eeprom_write_16(const Link& link, std::uint16_t offset, std::uint16_t value) {
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value),
                                static_cast<std::uint8_t>(value >> 8)};
  return spi_eeprom_write_page(link, offset, bytes);
}

// The link row's page for the width in use: the smallest page of the common 25xx parts of each
// size (25010 to 25040 with one address byte, 8 bytes; 25080 and larger, 16).
std::uint16_t spi_default_page_size(const Link& link) {
  return default_page(link.link(), address_width(link));
}

// One read-status command, without waiting for the part to be ready.
StatusCode spi_eeprom_read_status(const Link& link, std::uint8_t& status) {
  status = 0xFF;
  const bool answered = spi_send_byte(link, CMD_READ_STATUS) && spi_receive_byte(link, status);
  end_command(link);
  return answered ? STATUS_SUCCESS : STATUS_FAILED;
}

std::uint8_t spi_address_width(const Link& link) {
  return static_cast<std::uint8_t>(address_width(link));
}

// The recorded width is read on the next access; the chip itself is not touched.
StatusCode spi_eeprom_set_width(const Link&, std::uint8_t) {
  return STATUS_SUCCESS;
}

StatusCode spi_eeprom_present(const Link& link, std::uint32_t& presence) {
  const std::uint32_t control = link.read_control();
  if ((control & BIT_PRESENT) == 0) {
    presence = EEPROM_ABSENT;
  } else {
    presence = (control & BIT_PLAIN) != 0 ? EEPROM_PRESENT : EEPROM_PRESENT_FLAGGED;
  }
  return STATUS_SUCCESS;
}

}  // namespace

// The table the handlers reach this protocol through.
extern const EepromProtocolTable SPI_PROTOCOL{
    .protocol = EepromProtocol::spi,
    .present = spi_eeprom_present,
    .read_16 = spi_eeprom_read_16,
    .write_16 = spi_eeprom_write_16,
    .set_address_width = spi_eeprom_set_width,
    .write_page = spi_eeprom_write_page,
    .default_page_size = spi_default_page_size,
    .read_page = spi_eeprom_read_page,
    .read_status = spi_eeprom_read_status,
    .address_width = spi_address_width,
    .probe_width = spi_probe_width,
};

}  // namespace kvo::eeprom
