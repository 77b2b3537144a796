// SPDX-License-Identifier: MIT
// EEPROM controller of chip 0x2353 and the switch family: command word in 0x260, data in 0x264.
#include "controller_protocol.h"

#include "eeprom_crc.h"
#include "eeprom_protocol.h"
#include "payload_records.h"
#include "ready_floor.h"

namespace kvo::eeprom {
namespace {

// The link's control register (0x260) takes the command word and gives the status; the data
// register follows it.
constexpr std::uint32_t DATA_AFTER_CONTROL = 4;  // 0x264: dword to write / dword read

constexpr std::uint32_t INDEX_LOW_MASK = 0x1FFF;        // bits 12:0: dword index bits 12:0
constexpr unsigned INDEX_HIGH_SHIFT = 20;               // bit 20: dword index bit 13
constexpr std::uint32_t COMMAND_FIELD = 0x0000E000;     // bits 15:13: command code
constexpr std::uint32_t CMD_READ = 3u << 13;            // read one dword
constexpr std::uint32_t CMD_WRITE = 2u << 13;           // write one dword
constexpr std::uint32_t CMD_WRITE_ENABLE = 6u << 13;    // set the EEPROM's write enable latch
constexpr std::uint32_t CMD_READ_STATUS = 5u << 13;     // bare: EEPROM status byte to bits 31:24
constexpr std::uint32_t BIT_PRESENT = 1u << 16;         // an EEPROM answers
constexpr std::uint32_t BIT_FLAGGED = 1u << 17;         // second status bit
constexpr std::uint32_t BIT_BUSY = 1u << 18;            // command in progress
constexpr std::uint32_t BIT_WIDTH_OVERRIDE = 1u << 21;  // address-width override enable
constexpr unsigned WIDTH_SHIFT = 22;                    // bits 23:22: address width in bytes
constexpr std::uint32_t WIDTH_FIELD = 3u << WIDTH_SHIFT;
// Status byte bits that must all read 0 for ready: bit 0 (write in progress), bits 6:4.
constexpr std::uint32_t NOT_READY_MASK = 0x71000000;
// Bits a command keeps from the current register value: 31:21 and 19:16.
constexpr std::uint32_t KEPT_BITS = 0xFFEF0000;

constexpr std::uint16_t LAST_OFFSET = 0x3FFF;  // the last byte the 14-bit dword index reaches
static_assert(link_of(EepromProtocol::controller).part_bytes == LAST_OFFSET + 1u,
              "the link row's part is what the dword index reaches");
// Counted attempts of the two waits; after them each goes on until its time floor.
constexpr int COMMAND_POLLS = 100000;  // status reads while a command is in progress
constexpr int READY_ATTEMPTS = 10000;  // read-status commands while the EEPROM is busy

std::uint32_t data_register(const Link& link) {
  return link.link().control_register + DATA_AFTER_CONTROL;
}

std::uint32_t index_bits(std::uint16_t offset) {
  const std::uint32_t d = offset >> 2;
  return (d & INDEX_LOW_MASK) | ((d >> 13) << INDEX_HIGH_SHIFT);
}

// One read-status attempt; dead when the controller does not finish even the status command.
Poll eeprom_status(const Link& link) {
  if (!controller_issue_command(link, CMD_READ_STATUS)) return Poll::dead;
  return (link.read_control() & NOT_READY_MASK) == 0 ? Poll::ready : Poll::busy;
}

}  // namespace

bool controller_issue_command(const Link& link, std::uint32_t command) {
  ReadyFloor floor;
  link.write_control(command);
  const bool finished = wait_with_floor(floor, COMMAND_POLLS, [&link] {
    return (link.read_control() & BIT_BUSY) == 0 ? Poll::ready : Poll::busy;
  });
  if (!finished) link.entry().eeprom_fault = FAULT_NO_COMPLETION;
  return finished;
}

// A part that answers but stays busy is said so; a controller that stopped finishing its
// commands already is.
bool controller_wait_ready(const Link& link) {
  ReadyFloor floor;
  const bool ready =
      wait_with_floor(floor, READY_ATTEMPTS, [&link] { return eeprom_status(link); });
  if (!ready && link.entry().eeprom_fault == FAULT_NONE) link.entry().eeprom_fault = FAULT_BUSY;
  return ready;
}

// The controller lives in the group head's BAR 0 space: a function of no group, or a head whose
// BAR 0 holds no address, cannot be reached (link.reach()), and that is a failure, not an answer
// of the controller.
StatusCode controller_eeprom_read_32(const Link& link, std::uint16_t offset, std::uint32_t& value) {
  value = 0xFFFFFFFF;
  if (offset > LAST_OFFSET) return STATUS_BAD_OFFSET;
  if (const StatusCode reach = link.reach(); reach != STATUS_SUCCESS) return reach;
  if (!controller_wait_ready(link)) return STATUS_FAILED;
  const std::uint32_t command = (link.read_control() & KEPT_BITS) | index_bits(offset) | CMD_READ;
  if (!controller_issue_command(link, command)) return STATUS_FAILED;
  StatusCode reached = STATUS_SUCCESS;
  const std::uint32_t data = link.read(data_register(link), &reached);
  if (reached != STATUS_SUCCESS) return reached;  // the data register gave nothing: no value
  value = data;
  return STATUS_SUCCESS;
}

StatusCode controller_eeprom_write_32(const Link& link, std::uint16_t offset, std::uint32_t value) {
  if (offset > LAST_OFFSET) return STATUS_BAD_OFFSET;
  if (const StatusCode reach = link.reach(); reach != STATUS_SUCCESS) return reach;
  if (!controller_wait_ready(link)) return STATUS_FAILED;
  const std::uint32_t kept = link.read_control() & KEPT_BITS;
  if (!controller_issue_command(link, kept | CMD_WRITE_ENABLE)) return STATUS_FAILED;
  (void)link.write(data_register(link), value);
  if (!controller_issue_command(link, kept | index_bits(offset) | CMD_WRITE)) {
    return STATUS_FAILED;
  }
  // The EEPROM's write cycle is covered by the ready wait of the next operation.
  return STATUS_SUCCESS;
}

StatusCode controller_eeprom_present(const Link& link, std::uint32_t& presence) {
  if (const StatusCode reach = link.reach(); reach != STATUS_SUCCESS) return reach;
  // A control register the platform cannot map is no answer of the EEPROM.
  StatusCode reached = STATUS_SUCCESS;
  const std::uint32_t status = link.read_control(&reached);
  if (reached != STATUS_SUCCESS) return reached;
  if ((status & BIT_PRESENT) == 0) {
    presence = EEPROM_ABSENT;
  } else {
    presence = (status & BIT_FLAGGED) != 0 ? EEPROM_PRESENT_FLAGGED : EEPROM_PRESENT;
  }
  return STATUS_SUCCESS;
}

StatusCode controller_eeprom_set_width(const Link& link, std::uint8_t width) {
  if (const StatusCode reach = link.reach(); reach != STATUS_SUCCESS) return reach;
  const std::uint32_t v = link.read_control();
  link.write_control((v & ~COMMAND_FIELD) | BIT_WIDTH_OVERRIDE);
  const std::uint32_t r = link.read_control();
  if ((r & BIT_WIDTH_OVERRIDE) == 0) return STATUS_UNSUPPORTED;
  const std::uint32_t width_bits = (static_cast<std::uint32_t>(width) & 3u) << WIDTH_SHIFT;
  link.write_control((r & ~WIDTH_FIELD) | width_bits);
  return STATUS_SUCCESS;
}

// The table the handlers reach this protocol through.
extern const EepromProtocolTable CONTROLLER_PROTOCOL{
    .protocol = EepromProtocol::controller,
    .present = controller_eeprom_present,
    .read_32 = controller_eeprom_read_32,
    .write_32 = controller_eeprom_write_32,
    .set_address_width = controller_eeprom_set_width,
    .crc_get = controller_eeprom_crc_get,
    .crc_update = controller_eeprom_crc_update,
};

}  // namespace kvo::eeprom
