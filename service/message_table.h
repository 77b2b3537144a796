// SPDX-License-Identifier: MIT
// The dispatcher's table of message handlers; each layer's rows are added in one file.
#pragma once

#include <array>
#include <cstring>

#include "service_request.h"

namespace kvo::service {

using MessageHandler = void (*)(ServiceRequest& request);
using MessageTable = std::array<MessageHandler, MSG_LAST + 1>;

// The request field with its low `bits` bits replaced and the rest as the sender left it: a
// message carries only the low-order part of param or value. (Taken and given by value: the
// fields of the packed request are not 8-byte aligned, so no reference may bind to them.)
template <unsigned bits>
[[nodiscard]] std::uint64_t with_low(std::uint64_t field, std::uint64_t value) {
  constexpr std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  return (field & ~mask) | (value & mask);
}

// Payload records are copied in and out, so that bytes a handler leaves alone stay as sent.
template <typename Record>
[[nodiscard]] Record payload_record(const ServiceRequest& request, std::size_t offset = 0) {
  Record record;
  std::memcpy(&record, request.payload + offset, sizeof record);
  return record;
}
template <typename Record>
void store_payload_record(ServiceRequest& request, const Record& record) {
  std::memcpy(request.payload, &record, sizeof record);
}

// Rows of the property and find messages (2-4, 6-9, 23, 24).
void add_property_messages(MessageTable& table);
// Rows of the configuration, register and reset messages (5, 10-17).
void add_hardware_messages(MessageTable& table);
// Rows of the EEPROM messages (29-42).
void add_eeprom_messages(MessageTable& table);

}  // namespace kvo::service
