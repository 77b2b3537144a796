// SPDX-License-Identifier: MIT
// Library operations of the chip register and offset messages.
#include "library_request.h"

namespace kvo {
namespace {

// Reads and writes single 32-bit values in three address spaces that differ only in the message
// sent. The public calls choose the message and pass everything else to read_value or write_value,
// which test the handle, put the offset in param and the data in value, and send. A read returns
// its value directly and its status through an optional pointer. All ones can be a failed read or
// the true content, so a caller that must know has to pass status.
std::uint32_t read_value(DeviceHandle* handle, std::uint32_t message, std::uint32_t offset,
                         StatusCode* status) {
  if (!detail::is_open(handle)) {
    detail::report(status, STATUS_NO_DEVICE);
    return detail::ALL_ONES_32;
  }
  ServiceRequest request = detail::device_request(*handle);
  request.param = offset;
  detail::send(*handle, message, request);
  detail::report(status, request.status);
  return detail::value_read(request);
}

StatusCode write_value(DeviceHandle* handle, std::uint32_t message, std::uint32_t offset,
                       std::uint32_t data) {
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  request.param = offset;
  request.value = data;
  detail::send(*handle, message, request);
  return request.status;
}

}  // namespace

std::uint32_t read_register(DeviceHandle* handle, std::uint16_t offset, StatusCode* status) {
  return read_value(handle, MSG_REGISTER_READ, offset, status);
}

StatusCode write_register(DeviceHandle* handle, std::uint16_t offset, std::uint32_t data) {
  return write_value(handle, MSG_REGISTER_WRITE, offset, data);
}

// The offset is a full 32 bits here, where the other two pairs stop at 0xFFFF.
std::uint32_t read_mapped_register(DeviceHandle* handle, std::uint32_t offset, StatusCode* status) {
  return read_value(handle, MSG_MAPPED_REGISTER_READ, offset, status);
}

StatusCode write_mapped_register(DeviceHandle* handle, std::uint32_t offset, std::uint32_t data) {
  return write_value(handle, MSG_MAPPED_REGISTER_WRITE, offset, data);
}

std::uint32_t read_at_offset(DeviceHandle* handle, std::uint16_t offset, StatusCode* status) {
  return read_value(handle, MSG_OFFSET_READ, offset, status);
}

StatusCode write_at_offset(DeviceHandle* handle, std::uint16_t offset, std::uint32_t data) {
  return write_value(handle, MSG_OFFSET_WRITE, offset, data);
}

}  // namespace kvo
