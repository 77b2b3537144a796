// SPDX-License-Identifier: MIT
// Rows of the EEPROM messages: request fields in, handler, request fields out.
#include <span>

#include "eeprom_handlers.h"
#include "message_table.h"
#include "service.h"

namespace kvo::service {
namespace {

constexpr std::uint32_t LARGEST_PAGE = 256;  // the most bytes a page message moves

void eeprom_present(ServiceRequest& r) {
  std::uint32_t presence = 0;
  r.status = eeprom::eeprom_present_handler(device_list(), r.locator, presence);
  r.param = with_low<32>(r.param, presence);
}

void eeprom_present_read_only(ServiceRequest& r) {
  std::uint32_t presence = 0;
  r.status = eeprom::eeprom_present_read_only_handler(device_list(), r.locator, presence);
  r.param = with_low<32>(r.param, presence);
}

void eeprom_probe(ServiceRequest& r) {
  std::uint8_t flag = 0;
  r.status = eeprom::eeprom_probe_handler(device_list(), r.locator, flag);
  r.param = with_low<8>(r.param, flag);
}

void eeprom_set_address_width(ServiceRequest& r) {
  r.status = eeprom::eeprom_set_address_width_handler(device_list(), r.locator,
                                                      static_cast<std::uint8_t>(r.param));
}

void eeprom_crc_get(ServiceRequest& r) {
  std::uint32_t crc = 0;
  auto crc_status = static_cast<std::uint8_t>(r.value);  // left as it was when not written
  r.status = eeprom::eeprom_crc_get_handler(device_list(), r.locator, crc, crc_status);
  r.param = with_low<32>(r.param, crc);
  r.value = with_low<8>(r.value, crc_status);
}

void eeprom_crc_update(ServiceRequest& r) {
  std::uint32_t crc = 0;
  const auto write_flag = static_cast<std::int8_t>(r.value & 0xFF);
  r.status = eeprom::eeprom_crc_update_handler(device_list(), r.locator, crc, write_flag);
  r.param = with_low<32>(r.param, crc);
}

void eeprom_read_32(ServiceRequest& r) {
  auto data = static_cast<std::uint32_t>(r.value);  // left as it was when not written
  r.status = eeprom::eeprom_read_32_handler(device_list(), r.locator,
                                            static_cast<std::uint16_t>(r.param), data);
  r.value = with_low<32>(r.value, data);
}

void eeprom_write_32(ServiceRequest& r) {
  r.status =
      eeprom::eeprom_write_32_handler(device_list(), r.locator, static_cast<std::uint16_t>(r.param),
                                      static_cast<std::uint32_t>(r.value));
}

void eeprom_read_16(ServiceRequest& r) {
  auto data = static_cast<std::uint16_t>(r.value);  // left as it was when not written
  r.status = eeprom::eeprom_read_16_handler(device_list(), r.locator,
                                            static_cast<std::uint16_t>(r.param), data);
  r.value = with_low<16>(r.value, data);
}

void eeprom_write_16(ServiceRequest& r) {
  r.status =
      eeprom::eeprom_write_16_handler(device_list(), r.locator, static_cast<std::uint16_t>(r.param),
                                      static_cast<std::uint16_t>(r.value));
}

void eeprom_page_size(ServiceRequest& r) {
  std::uint16_t page = 0;
  r.status = eeprom::eeprom_page_size_handler(device_list(), r.locator,
                                              static_cast<std::uint16_t>(r.param), page);
  r.value = with_low<16>(r.value, page);
}

// The bytes lie in the caller's buffer that the payload names, as for the block messages; the
// handler reads no more of it than one page of the largest size.
void eeprom_write_page(ServiceRequest& r) {
  const auto buffer = payload_record<std::uint64_t>(r, BLOCK_BUFFER_OFFSET);
  const auto count = payload_record<std::uint32_t>(r, BLOCK_COUNT_OFFSET);
  std::uint32_t written = 0;
  if (buffer == 0) {
    r.status = STATUS_NULL_ARGUMENT;
  } else {
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(buffer)),
        count < LARGEST_PAGE ? count : LARGEST_PAGE);
    r.status = eeprom::eeprom_write_page_handler(device_list(), r.locator,
                                                 static_cast<std::uint16_t>(r.param), bytes,
                                                 static_cast<std::uint16_t>(r.value), written);
  }
  r.value = with_low<32>(r.value, written);
}

// The bytes go to the caller's buffer that the payload names, no more than one page of the
// largest size.
void eeprom_read_page(ServiceRequest& r) {
  const auto buffer = payload_record<std::uint64_t>(r, BLOCK_BUFFER_OFFSET);
  const auto count = payload_record<std::uint32_t>(r, BLOCK_COUNT_OFFSET);
  if (buffer == 0) {
    r.status = STATUS_NULL_ARGUMENT;
    return;
  }
  const std::span<std::uint8_t> bytes(
      reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(buffer)),
      count < LARGEST_PAGE ? count : LARGEST_PAGE);
  r.status = eeprom::eeprom_read_page_handler(device_list(), r.locator,
                                              static_cast<std::uint16_t>(r.param), bytes);
}

// Bit 0 of param asks for a fresh probe of the address width; the record goes to the payload.
void eeprom_diagnose(ServiceRequest& r) {
  EepromDiagnosis diagnosis{};
  r.status =
      eeprom::eeprom_diagnose_handler(device_list(), r.locator, (r.param & 1) != 0, diagnosis);
  store_payload_record(r, diagnosis);
}

}  // namespace

void add_eeprom_messages(MessageTable& table) {
  table[MSG_EEPROM_PRESENT] = eeprom_present;
  table[MSG_EEPROM_PROBE] = eeprom_probe;
  table[MSG_EEPROM_SET_ADDRESS_WIDTH] = eeprom_set_address_width;
  table[MSG_EEPROM_CRC_GET] = eeprom_crc_get;
  table[MSG_EEPROM_CRC_UPDATE] = eeprom_crc_update;
  table[MSG_EEPROM_READ_32] = eeprom_read_32;
  table[MSG_EEPROM_WRITE_32] = eeprom_write_32;
  table[MSG_EEPROM_READ_16] = eeprom_read_16;
  table[MSG_EEPROM_WRITE_16] = eeprom_write_16;
  table[MSG_EEPROM_PAGE_SIZE] = eeprom_page_size;
  table[MSG_EEPROM_WRITE_PAGE] = eeprom_write_page;
  table[MSG_EEPROM_READ_PAGE] = eeprom_read_page;
  table[MSG_EEPROM_DIAGNOSE] = eeprom_diagnose;
  table[MSG_EEPROM_PRESENT_READ_ONLY] = eeprom_present_read_only;
}

}  // namespace kvo::service
