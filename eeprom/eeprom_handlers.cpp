// SPDX-License-Identifier: MIT
// Handlers of the EEPROM messages: each finds its chip's protocol table and calls through it.
#include "eeprom_handlers.h"

#include <algorithm>
#include <bit>

#include "eeprom_protocol.h"

namespace kvo::eeprom {
namespace {

// Carries out EEPROM requests on an entry of the device list: presence tests, a write-and-restore
// probe, address width, image CRC, word and page transfers, and a diagnosis. A request goes
// through find_target, which gives either a status that ends it or a usable entry and table, and
// then through a function pointer of that table. A null pointer means the protocol lacks the
// operation: word accesses are then built from the other width, and page or CRC requests answer
// STATUS_UNSUPPORTED. The shared state is the DeviceEntry: word and page accesses clear its
// eeprom_fault first, so a diagnosis must come before the next access.
constexpr std::uint32_t SMALLEST_PAGE = 2;
// Also the longest buffer eeprom_read_page_handler accepts, so a change here moves both limits.
constexpr std::uint32_t LARGEST_PAGE = 256;

// What every handler starts from: the entry and its protocol's table, or the status that ends
// the handler. The entry is looked up first (no entry: STATUS_NO_DEVICE), then the handler's
// own argument check counts (`argument`, worked out before any access), then the protocol
// (none: STATUS_UNSUPPORTED).
struct Target {
  // Both pointers are set only while this is STATUS_SUCCESS, and link() dereferences both. With
  // STATUS_NO_DEVICE both are null; with a failed argument check or STATUS_UNSUPPORTED only the
  // entry is set.
  StatusCode status = STATUS_SUCCESS;
  DeviceEntry* entry = nullptr;
  const EepromProtocolTable* protocol = nullptr;
  // The link the protocol is handed.
  [[nodiscard]] Link link() const { return hw::link_access(*entry, protocol->protocol); }
};

using ProtocolOf = EepromProtocol (*)(ChipType chip_type);

// The defaults suit a request with nothing to check. The width handler passes its own protocol_of,
// since it picks the protocol by another mapping from chip type.
Target find_target(DeviceList& list, const DeviceLocator& locator,
                   StatusCode argument = STATUS_SUCCESS,
                   ProtocolOf protocol_of = eeprom_protocol_of) {
  Target target;
  target.entry = find_entry(list, locator);
  if (target.entry == nullptr) {
    target.status = STATUS_NO_DEVICE;
    return target;
  }
  target.status = argument;
  if (argument != STATUS_SUCCESS) return target;
  target.protocol = protocol_table(protocol_of(target.entry->chip_type));
  if (target.protocol == nullptr) target.status = STATUS_UNSUPPORTED;
  return target;
}

// Offset 6 leaves 2 for alignment 4, so it is refused as a dword offset, but passes as a word
// offset with alignment 2.
StatusCode aligned(std::uint16_t offset, unsigned alignment) {
  return offset % alignment == 0 ? STATUS_SUCCESS : STATUS_BAD_OFFSET;
}

std::uint16_t dword_offset_of(std::uint16_t offset) {
  return static_cast<std::uint16_t>(offset & 0xFFFC);
}

// Callers pass a dword-aligned offset, at most 0xFFFC, so the sum is at most 0xFFFE and cannot
// wrap.
std::uint16_t upper_half_offset(std::uint16_t offset) {
  return static_cast<std::uint16_t>(offset + 2);
}

// The page a write command may fill: the caller's, or the protocol's own when it names none.
std::uint16_t page_of(const Target& target, std::uint16_t page_size) {
  // Callers check write_page before they come here, because default_page_size is called without a
  // check of its own.
  return page_size != 0 ? page_size : target.protocol->default_page_size(target.link());
}

// A read or write starts with no fault of its own; a protocol that gives up records why.
const Target& begin_access(const Target& target) {
  // Cleared whenever there is an entry, even if the request is then refused. Nested word accesses
  // clear it again, but each fallback stops at its first failure, so the fault of that failure
  // survives. The argument is returned by reference to a temporary, so callers copy it within the
  // same statement.
  if (target.entry != nullptr) target.entry->eeprom_fault = FAULT_NONE;
  return target;
}

// Accepts 0 (use the protocol's default) and the powers of two from 2 to 256; 1, 48 and 512 are
// refused.
bool page_size_valid(std::uint16_t page_size) {
  return page_size == 0 || (std::has_single_bit(page_size) && page_size >= SMALLEST_PAGE &&
                            page_size <= LARGEST_PAGE);
}

}  // namespace

StatusCode eeprom_present_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint32_t& presence) {
  presence = EEPROM_ABSENT;
  const Target target = find_target(list, locator);
  if (target.status != STATUS_SUCCESS) return target.status;
  return target.protocol->present(target.link(), presence);
}

StatusCode eeprom_present_read_only_handler(DeviceList& list, const DeviceLocator& locator,
                                            std::uint32_t& presence) {
  presence = EEPROM_ABSENT;
  const Target target = find_target(list, locator);
  if (target.status != STATUS_SUCCESS) return target.status;
  // The configuration-register protocol has its own read-only test because its ordinary one writes
  // a complement and restores it. The controller protocol sets none, as its ordinary test only
  // reads the status register.
  const auto test = target.protocol->present_read_only != nullptr
                        ? target.protocol->present_read_only
                        : target.protocol->present;
  return test(target.link(), presence);
}

StatusCode eeprom_probe_handler(DeviceList& list, const DeviceLocator& locator,
                                std::uint8_t& probe_flag) {
  probe_flag = 0;
  const Target target = find_target(list, locator);
  if (target.status != STATUS_SUCCESS) return target.status;
  const ChipInfo* chip = find_chip(target.entry->chip_type);
  const std::uint16_t offset = probe_offset(*chip, target.entry->chip_revision);

  std::uint32_t original = 0;
  StatusCode status = eeprom_read_32_handler(list, locator, offset, original);
  if (status != STATUS_SUCCESS) return status;
  // The complement differs from the original in every bit: 0x12345678 becomes 0xEDCBA987. An
  // absent part that reads all ones whatever is written therefore cannot match.
  status = eeprom_write_32_handler(list, locator, offset, ~original);
  if (status != STATUS_SUCCESS) return status;
  std::uint32_t reread = 0;
  status = eeprom_read_32_handler(list, locator, offset, reread);
  if (status != STATUS_SUCCESS) return status;
  if (reread != ~original) return STATUS_SUCCESS;  // the EEPROM did not take the write
  // Set before the restore, so a failed restore gives the caller both the positive answer and the
  // error status.
  probe_flag = 1;
  // A failed restore leaves the complement in the EEPROM; the caller must hear of it.
  return eeprom_write_32_handler(list, locator, offset, original);
}

StatusCode eeprom_set_address_width_handler(DeviceList& list, const DeviceLocator& locator,
                                            std::uint8_t width) {
  const StatusCode argument = width >= 1 && width <= 3 ? STATUS_SUCCESS : STATUS_BAD_VALUE;
  const Target target = find_target(list, locator, argument, width_protocol_of);
  // Tests the entry and the argument instead of the status, so that a chip without a width
  // protocol (STATUS_UNSUPPORTED) still gets its width recorded below.
  if (target.entry == nullptr || argument != STATUS_SUCCESS) return target.status;
  target.entry->eeprom_address_width = width;  // recorded whatever the chip answers
  target.entry->eeprom_width_source = WIDTH_SET;
  if (target.status != STATUS_SUCCESS) return target.status;
  if (target.protocol->set_address_width == nullptr) return STATUS_UNSUPPORTED;
  return target.protocol->set_address_width(target.link(), width);
}

StatusCode eeprom_crc_get_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint32_t& crc, std::uint8_t& crc_status) {
  // crc_status keeps the caller's value on the early returns here, so it means something only
  // after STATUS_SUCCESS.
  crc = 0;
  const Target target = find_target(list, locator);
  if (target.status != STATUS_SUCCESS) return target.status;
  if (target.protocol->crc_get == nullptr) return STATUS_UNSUPPORTED;
  return target.protocol->crc_get(target.link(), crc, crc_status);
}

StatusCode eeprom_crc_update_handler(DeviceList& list, const DeviceLocator& locator,
                                     std::uint32_t& crc, std::int8_t write_flag) {
  crc = 0;
  const Target target = find_target(list, locator);
  if (target.status != STATUS_SUCCESS) return target.status;
  if (target.protocol->crc_update == nullptr) return STATUS_UNSUPPORTED;
  // In the controller protocol a write_flag of 0 only computes the CRC; any other value also
  // stores it, and crc holds the computed value even if that store fails.
  return target.protocol->crc_update(target.link(), crc, write_flag);
}

StatusCode eeprom_read_32_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint16_t offset, std::uint32_t& value) {
  const Target target = begin_access(find_target(list, locator, aligned(offset, 4)));
  // Only a missing device sets all ones here; a misaligned offset or an unsupported chip leaves
  // value as it was.
  if (target.status == STATUS_NO_DEVICE) value = 0xFFFFFFFF;
  if (target.status != STATUS_SUCCESS) return target.status;
  // The 32-bit and 16-bit handlers fall back on each other, so a protocol table must supply at
  // least one width for reads and one for writes; with neither, the two would call each other
  // without end.
  if (target.protocol->read_32 != nullptr) {
    return target.protocol->read_32(target.link(), offset, value);
  }
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  StatusCode status = eeprom_read_16_handler(list, locator, offset, low);
  if (status == STATUS_SUCCESS) {
    status = eeprom_read_16_handler(list, locator, upper_half_offset(offset), high);
  }
  // One failed half discards both, so a caller never sees a half-valid dword.
  value = status == STATUS_SUCCESS ? join_halves(low, high) : 0xFFFFFFFF;
  return status;
}

StatusCode eeprom_write_32_handler(DeviceList& list, const DeviceLocator& locator,
                                   std::uint16_t offset, std::uint32_t value) {
  const Target target = begin_access(find_target(list, locator, aligned(offset, 4)));
  if (target.status != STATUS_SUCCESS) return target.status;
  if (target.protocol->write_32 != nullptr) {
    return target.protocol->write_32(target.link(), offset, value);
  }
  // The low half goes to the lower offset: 0x12345678 at 0x10 puts 0x5678 at 0x10 and 0x1234 at
  // 0x12. The two writes are separate, so if the second fails the first has already been made.
  const StatusCode status =
      eeprom_write_16_handler(list, locator, offset, static_cast<std::uint16_t>(value));
  if (status != STATUS_SUCCESS) return status;
  return eeprom_write_16_handler(list, locator, upper_half_offset(offset),
                                 static_cast<std::uint16_t>(value >> 16));
}

StatusCode eeprom_read_16_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint16_t offset, std::uint16_t& value) {
  const Target target = begin_access(find_target(list, locator, aligned(offset, 2)));
  if (target.status == STATUS_NO_DEVICE) value = 0xFFFF;
  if (target.status != STATUS_SUCCESS) return target.status;
  if (target.protocol->read_16 != nullptr) {
    return target.protocol->read_16(target.link(), offset, value);
  }
  std::uint32_t dword = 0;
  // A word at 0x16 comes from the dword at 0x14; half_of then picks the half by the original
  // offset.
  const StatusCode status = eeprom_read_32_handler(list, locator, dword_offset_of(offset), dword);
  if (status != STATUS_SUCCESS) {
    value = 0xFFFF;
    return status;
  }
  value = half_of(dword, offset);
  return STATUS_SUCCESS;
}

StatusCode eeprom_write_16_handler(DeviceList& list, const DeviceLocator& locator,
                                   std::uint16_t offset, std::uint16_t value) {
  const Target target = begin_access(find_target(list, locator, aligned(offset, 2)));
  if (target.status != STATUS_SUCCESS) return target.status;
  if (target.protocol->write_16 != nullptr) {
    return target.protocol->write_16(target.link(), offset, value);
  }
  // Read, merge and write back: a word at 0x16 rewrites the whole dword at 0x14, with the
  // neighbouring half put back as it was read.
  const std::uint16_t base = dword_offset_of(offset);
  std::uint32_t dword = 0;
  const StatusCode status = eeprom_read_32_handler(list, locator, base, dword);
  if (status != STATUS_SUCCESS) return status;  // never write a merge built on a failed read
  return eeprom_write_32_handler(list, locator, base, with_half(dword, offset, value));
}

StatusCode eeprom_page_size_handler(DeviceList& list, const DeviceLocator& locator,
                                    std::uint16_t requested, std::uint16_t& page_size) {
  page_size = 0;
  const StatusCode argument = page_size_valid(requested) ? STATUS_SUCCESS : STATUS_BAD_VALUE;
  const Target target = find_target(list, locator, argument);
  if (target.status != STATUS_SUCCESS) return target.status;
  if (target.protocol->write_page == nullptr) return STATUS_UNSUPPORTED;
  // Nothing is written to the EEPROM here; a request of 0 reports the size that a page write with
  // page_size 0 would use.
  page_size = page_of(target, requested);
  return STATUS_SUCCESS;
}

StatusCode eeprom_write_page_handler(DeviceList& list, const DeviceLocator& locator,
                                     std::uint16_t offset, std::span<const std::uint8_t> bytes,
                                     std::uint16_t page_size, std::uint32_t& written) {
  // One call fills at most one page, so a caller with more data advances by written and calls
  // again.
  written = 0;
  const bool valid = !bytes.empty() && page_size_valid(page_size);
  const Target target =
      begin_access(find_target(list, locator, valid ? STATUS_SUCCESS : STATUS_BAD_VALUE));
  if (target.status != STATUS_SUCCESS) return target.status;
  if (target.protocol->write_page == nullptr) return STATUS_UNSUPPORTED;
  const std::uint32_t page = page_of(target, page_size);
  // With 16-byte pages, offset 0x1A is 10 bytes into its page, leaving room for 6; of 20 bytes
  // given, 6 are sent and written becomes 6. SPI EEPROMs wrap to the start of the page when a
  // write runs past its end, which would overwrite earlier bytes.
  const std::uint32_t room = page - offset % page;  // bytes left before the page ends
  const std::size_t count = bytes.size() < room ? bytes.size() : room;
  const StatusCode status = target.protocol->write_page(target.link(), offset, bytes.first(count));
  if (status == STATUS_SUCCESS) written = static_cast<std::uint32_t>(count);
  return status;
}

StatusCode eeprom_read_page_handler(DeviceList& list, const DeviceLocator& locator,
                                    std::uint16_t offset, std::span<std::uint8_t> bytes) {
  // Filled before any check, so every early return leaves all ones in the buffer.
  std::fill(bytes.begin(), bytes.end(), 0xFF);
  // Unlike a write, a read is not cut at a page boundary: the whole buffer goes to the protocol,
  // and a longer one is refused.
  const bool valid = !bytes.empty() && bytes.size() <= LARGEST_PAGE;
  const Target target =
      begin_access(find_target(list, locator, valid ? STATUS_SUCCESS : STATUS_BAD_VALUE));
  if (target.status != STATUS_SUCCESS) return target.status;
  if (target.protocol->read_page == nullptr) return STATUS_UNSUPPORTED;
  return target.protocol->read_page(target.link(), offset, bytes);
}

StatusCode eeprom_diagnose_handler(DeviceList& list, const DeviceLocator& locator, bool probe_width,
                                   EepromDiagnosis& diagnosis) {
  diagnosis = EepromDiagnosis{};
  // No begin_access here: it would clear the very fault this request reports.
  const Target target = find_target(list, locator);
  if (target.status != STATUS_SUCCESS) return target.status;
  DeviceEntry& entry = *target.entry;
  const EepromProtocolTable& protocol = *target.protocol;
  const Link link = target.link();
  diagnosis.fault = entry.eeprom_fault;
  // Still a success, with status_known and the widths left at their defaults, since further
  // commands would only wait on a controller that does not finish them.
  if (entry.eeprom_fault == FAULT_NO_COMPLETION) return STATUS_SUCCESS;  // nothing more moves
  if (protocol.read_status != nullptr &&
      protocol.read_status(link, diagnosis.status_byte) == STATUS_SUCCESS) {
    // A failed status read does not end the diagnosis; it only leaves this flag unset.
    diagnosis.status_known = 1;
  }
  if (protocol.address_width != nullptr) {
    diagnosis.width = protocol.address_width(link);
    diagnosis.width_source = entry.eeprom_width_source;
  }
  // Done only on request; otherwise probed_width keeps its default.
  if (probe_width && protocol.probe_width != nullptr) {
    diagnosis.probed_width = protocol.probe_width(link);
  }
  return STATUS_SUCCESS;
}

}  // namespace kvo::eeprom
