// SPDX-License-Identifier: MIT
// Helpers the library operations share: the open test, building and sending a request.
#pragma once

#include <cstdint>
#include <cstring>

#include "dispatcher.h"
#include "kvo_library.h"

namespace kvo::detail {

inline constexpr std::uint32_t ALL_ONES_32 = 0xFFFFFFFF;  // a read that delivered nothing
inline constexpr std::uint16_t ALL_ONES_16 = 0xFFFF;

// A null handle counts as one that is not open.
[[nodiscard]] inline bool is_open(const DeviceHandle* handle) {
  return handle != nullptr && handle_is_open(*handle);
}

// A zeroed request that carries the handle's locator.
[[nodiscard]] inline ServiceRequest device_request(const DeviceHandle& handle) {
  ServiceRequest request{};
  request.locator = handle.locator;
  return request;
}

// Sends the request through the handle's connection; the outcome is request.status.
inline void send(const DeviceHandle& handle, std::uint32_t message, ServiceRequest& request) {
  service::dispatch_request(handle.service_connection, message, &request, REQUEST_SIZE);
}

// The low 32 bits of `value` when the service served the read, all ones otherwise.
[[nodiscard]] inline std::uint32_t value_read(const ServiceRequest& request) {
  return request.status == STATUS_SUCCESS ? static_cast<std::uint32_t>(request.value) : ALL_ONES_32;
}

inline void report(StatusCode* status, StatusCode code) {
  if (status != nullptr) *status = code;
}

// Puts the caller's buffer (its address, as the service reads it) and its length in bytes
// into the payload of a block or page request.
inline void put_buffer(ServiceRequest& request, const void* buffer, std::uint32_t byte_count) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer));
  std::memcpy(request.payload + BLOCK_BUFFER_OFFSET, &address, sizeof address);
  std::memcpy(request.payload + BLOCK_COUNT_OFFSET, &byte_count, sizeof byte_count);
}

template <typename Record>
void copy_from_payload(const ServiceRequest& request, Record& record) {
  std::memcpy(&record, request.payload, sizeof record);
}
template <typename Record>
void copy_to_payload(ServiceRequest& request, const Record& record) {
  std::memcpy(request.payload, &record, sizeof record);
}

}  // namespace kvo::detail
