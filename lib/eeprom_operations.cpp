// SPDX-License-Identifier: MIT
// Library operations of the EEPROM messages.
#include <algorithm>

#include "library_request.h"

namespace kvo {
namespace {

// The presence answer of either presence message.
std::uint32_t eeprom_presence(DeviceHandle* handle, std::uint32_t message, StatusCode* status) {
  if (!detail::is_open(handle)) {
    detail::report(status, STATUS_NO_DEVICE);
    return EEPROM_ABSENT;
  }
  ServiceRequest request = detail::device_request(*handle);
  detail::send(*handle, message, request);
  detail::report(status, request.status);
  return static_cast<std::uint32_t>(request.param);
}

}  // namespace

std::uint32_t check_eeprom_present(DeviceHandle* handle, StatusCode* status) {
  return eeprom_presence(handle, MSG_EEPROM_PRESENT, status);
}

std::uint32_t check_eeprom_present_read_only(DeviceHandle* handle, StatusCode* status) {
  return eeprom_presence(handle, MSG_EEPROM_PRESENT_READ_ONLY, status);
}

std::int8_t probe_eeprom(DeviceHandle* handle, StatusCode* status) {
  if (!detail::is_open(handle)) {
    detail::report(status, STATUS_NO_DEVICE);
    return 0;
  }
  ServiceRequest request = detail::device_request(*handle);
  detail::send(*handle, MSG_EEPROM_PROBE, request);
  detail::report(status, request.status);
  // Only the low byte of param counts, and it is read as signed: a low byte of 0xFF comes back as
  // -1, 0x01 as 1.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(request.param));
}

StatusCode get_eeprom_crc(DeviceHandle* handle, std::uint32_t* crc, std::uint8_t* crc_status) {
  if (!detail::is_open(handle)) {
    if (crc != nullptr) *crc = 0;
    return STATUS_NO_DEVICE;
  }
  ServiceRequest request = detail::device_request(*handle);
  detail::send(*handle, MSG_EEPROM_CRC_GET, request);
  // Both outputs are optional and are filled whatever the status, the CRC from param and its state
  // from value, so the returned status decides whether they mean anything.
  if (crc != nullptr) *crc = static_cast<std::uint32_t>(request.param);
  if (crc_status != nullptr) *crc_status = static_cast<std::uint8_t>(request.value);
  return request.status;
}

StatusCode update_eeprom_crc(DeviceHandle* handle, std::uint32_t* crc, std::int8_t write_flag) {
  if (!detail::is_open(handle)) {
    if (crc != nullptr) *crc = 0;
    return STATUS_NO_DEVICE;
  }
  ServiceRequest request = detail::device_request(*handle);
  // The signed step widens the flag with its sign: 1 stays 1, while -1 reaches the service as 64
  // one bits rather than as 255.
  request.value = static_cast<std::uint64_t>(static_cast<std::int64_t>(write_flag));
  detail::send(*handle, MSG_EEPROM_CRC_UPDATE, request);
  if (crc != nullptr) *crc = static_cast<std::uint32_t>(request.param);
  return request.status;
}

StatusCode set_eeprom_address_width(DeviceHandle* handle, std::uint8_t width) {
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  // The width is passed on unchecked, so a bad one shows only in the status of the reply.
  request.param = width;
  detail::send(*handle, MSG_EEPROM_SET_ADDRESS_WIDTH, request);
  return request.status;
}

StatusCode read_eeprom_32(DeviceHandle* handle, std::uint16_t offset, std::uint32_t* value) {
  // A null pointer is reported ahead of a closed handle. On either early return *value is left
  // alone; once a request was sent it is written, with all ones if the service refused.
  if (value == nullptr) return STATUS_NULL_ARGUMENT;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  request.param = offset;
  detail::send(*handle, MSG_EEPROM_READ_32, request);
  *value = detail::value_read(request);
  return request.status;
}

StatusCode write_eeprom_32(DeviceHandle* handle, std::uint16_t offset, std::uint32_t value) {
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  request.param = offset;
  request.value = value;
  detail::send(*handle, MSG_EEPROM_WRITE_32, request);
  return request.status;
}

StatusCode read_eeprom_16(DeviceHandle* handle, std::uint16_t offset, std::uint16_t* value) {
  if (value == nullptr) return STATUS_NULL_ARGUMENT;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  request.param = offset;
  // A stored word may itself be 0xFFFF, so only the status tells such a word from a failed read.
  detail::send(*handle, MSG_EEPROM_READ_16, request);
  *value = request.status == STATUS_SUCCESS ? static_cast<std::uint16_t>(request.value)
                                            : detail::ALL_ONES_16;
  return request.status;
}

StatusCode write_eeprom_16(DeviceHandle* handle, std::uint16_t offset, std::uint16_t value) {
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  request.param = offset;
  request.value = value;
  detail::send(*handle, MSG_EEPROM_WRITE_16, request);
  return request.status;
}

StatusCode read_eeprom_page(DeviceHandle* handle, std::uint16_t offset, std::uint8_t* bytes,
                            std::uint32_t count) {
  if (bytes == nullptr) return STATUS_NULL_ARGUMENT;
  // Filling comes before the handle test so that a closed handle also leaves all ones, and before
  // the send because the service delivers into this same buffer. The buffer must have room for
  // count bytes.
  std::fill(bytes, bytes + count, 0xFF);
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  request.param = offset;
  detail::put_buffer(request, bytes, count);
  detail::send(*handle, MSG_EEPROM_READ_PAGE, request);
  return request.status;
}

StatusCode get_eeprom_page_size(DeviceHandle* handle, std::uint16_t requested,
                                std::uint16_t* page_size) {
  if (page_size == nullptr) return STATUS_NULL_ARGUMENT;
  *page_size = 0;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  request.param = requested;
  detail::send(*handle, MSG_EEPROM_PAGE_SIZE, request);
  // A failed request keeps the 0 stored above, so a page size other than 0 comes only from a
  // successful reply.
  if (request.status == STATUS_SUCCESS) *page_size = static_cast<std::uint16_t>(request.value);
  return request.status;
}

StatusCode write_eeprom_page(DeviceHandle* handle, std::uint16_t offset, const std::uint8_t* bytes,
                             std::uint32_t count, std::uint16_t page_size, std::uint32_t* written) {
  // Cleared ahead of the checks, so that each early return reports no bytes written.
  if (written != nullptr) *written = 0;
  if (bytes == nullptr) return STATUS_NULL_ARGUMENT;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  request.param = offset;
  // value has two roles here: it takes the page size in and brings the number of bytes written
  // back.
  request.value = page_size;
  detail::put_buffer(request, bytes, count);
  detail::send(*handle, MSG_EEPROM_WRITE_PAGE, request);
  // Without the success test a refused request could hand back the page size it went out with,
  // such as 64, as if 64 bytes had been written.
  if (written != nullptr && request.status == STATUS_SUCCESS) {
    *written = static_cast<std::uint32_t>(request.value);
  }
  return request.status;
}

StatusCode diagnose_eeprom(DeviceHandle* handle, bool probe_width, EepromDiagnosis* diagnosis) {
  if (diagnosis == nullptr) return STATUS_NULL_ARGUMENT;
  *diagnosis = EepromDiagnosis{};
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  request.param = probe_width ? 1 : 0;
  detail::send(*handle, MSG_EEPROM_DIAGNOSE, request);
  if (request.status == STATUS_SUCCESS) detail::copy_from_payload(request, *diagnosis);
  return request.status;
}

}  // namespace kvo
