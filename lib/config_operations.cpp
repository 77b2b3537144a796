// SPDX-License-Identifier: MIT
// Library operations of the configuration messages, through a handle or by location.
#include "library_request.h"

namespace kvo {
namespace {

using detail::ALL_ONES_32;

// A request that names only the function: bus, slot and function of the locator.
ServiceRequest location_request(const DeviceLocator& where) {
  ServiceRequest request{};
  request.locator.bus = where.bus;
  request.locator.slot = where.slot;
  request.locator.function = where.function;
  return request;
}

// A temporary connection to the service, opened on whatever device it lists first.
class TemporaryConnection {
 public:
  TemporaryConnection() {
    // The fill must come before open_device, which is given this same locator to choose a device
    // by.
    std::memset(&request_.locator, 0xFF, sizeof request_.locator);  // unresolved, all wildcards
    opened_ = open_device(&request_.locator, &handle_);
  }
  ~TemporaryConnection() {
    // Closes only what was opened; after a failed open the handle is left alone.
    if (opened_ == STATUS_SUCCESS) (void)close_device(&handle_);
  }
  // A copy would hold the same handle, and both destructors would close it.
  TemporaryConnection(const TemporaryConnection&) = delete;
  TemporaryConnection& operator=(const TemporaryConnection&) = delete;

  [[nodiscard]] StatusCode open_status() const { return opened_; }

  // Sends a configuration message to (bus, slot, function); the other locator bytes stay 0xFF.
  ServiceRequest& send(std::uint32_t message, std::uint8_t bus, std::uint8_t slot,
                       std::uint8_t function, std::uint16_t offset, std::uint32_t data) {
    // The target need not be the device the handle was opened on: the connection gives access to
    // the service, and these three bytes pick the function.
    request_.locator.bus = bus;
    request_.locator.slot = slot;
    request_.locator.function = function;
    request_.param = offset;
    request_.value = data;
    detail::send(handle_, message, request_);
    // A reference into this object: it is valid while the connection lives, and the next send
    // overwrites what it shows.
    return request_;
  }

 private:
  DeviceHandle handle_{};
  ServiceRequest request_{};
  StatusCode opened_ = STATUS_FAILED;
};

// Each call opens its own connection and closes it on return, so the caller needs no handle, but
// some device must open. If none does, nothing is sent and the result is all ones with the status
// of the open.
std::uint32_t read_by_location(std::uint32_t message, std::uint8_t bus, std::uint8_t slot,
                               std::uint8_t function, std::uint16_t offset, StatusCode* status) {
  TemporaryConnection connection;
  if (connection.open_status() != STATUS_SUCCESS) {
    detail::report(status, connection.open_status());
    return ALL_ONES_32;
  }
  const ServiceRequest& reply = connection.send(message, bus, slot, function, offset, 0);
  detail::report(status, reply.status);
  // The value is taken out before the destructor of connection runs, which ends the life of the
  // request that reply refers to.
  return detail::value_read(reply);
}

StatusCode write_by_location(std::uint32_t message, std::uint8_t bus, std::uint8_t slot,
                             std::uint8_t function, std::uint16_t offset, std::uint32_t data) {
  TemporaryConnection connection;
  if (connection.open_status() != STATUS_SUCCESS) return connection.open_status();
  // The status is copied out before the connection closes; the result of the close is dropped.
  return connection.send(message, bus, slot, function, offset, data).status;
}

}  // namespace

// All ones is also what a PCI configuration read commonly gives for an absent function, so callers
// need the status to recognise a closed handle.
std::uint32_t read_config(DeviceHandle* handle, std::uint16_t offset, StatusCode* status) {
  if (!detail::is_open(handle)) {
    detail::report(status, STATUS_NO_DEVICE);
    return ALL_ONES_32;
  }
  ServiceRequest request = location_request(handle->locator);
  request.param = offset;
  detail::send(*handle, MSG_CONFIG_READ, request);
  detail::report(status, request.status);
  return detail::value_read(request);
}

// Nothing is read first: data goes out as given, so a caller that changes single bits reads the
// register with read_config and merges them itself.
StatusCode write_config(DeviceHandle* handle, std::uint16_t offset, std::uint32_t data) {
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = location_request(handle->locator);
  request.param = offset;
  request.value = data;
  detail::send(*handle, MSG_CONFIG_WRITE, request);
  return request.status;
}

std::uint32_t read_config_by_location(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                                      std::uint16_t offset, StatusCode* status) {
  return read_by_location(MSG_CONFIG_READ, bus, slot, function, offset, status);
}

StatusCode write_config_by_location(std::uint8_t bus, std::uint8_t slot, std::uint8_t function,
                                    std::uint16_t offset, std::uint32_t data) {
  return write_by_location(MSG_CONFIG_WRITE, bus, slot, function, offset, data);
}

// Differs from read_config_by_location only in the message sent; the temporary connection and the
// results of a failed open are the same.
std::uint32_t read_config_direct_by_location(std::uint8_t bus, std::uint8_t slot,
                                             std::uint8_t function, std::uint16_t offset,
                                             StatusCode* status) {
  return read_by_location(MSG_CONFIG_READ_DIRECT, bus, slot, function, offset, status);
}

// Takes the path of write_config_by_location with the direct message; a failed open returns its
// status before anything is sent.
StatusCode write_config_direct_by_location(std::uint8_t bus, std::uint8_t slot,
                                           std::uint8_t function, std::uint16_t offset,
                                           std::uint32_t data) {
  return write_by_location(MSG_CONFIG_WRITE_DIRECT, bus, slot, function, offset, data);
}

}  // namespace kvo
