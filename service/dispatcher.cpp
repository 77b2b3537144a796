// SPDX-License-Identifier: MIT
// The service's single entry point and its table of message handlers.
#include "dispatcher.h"

#include "message_table.h"

namespace kvo::service {
namespace {

void answer_version(ServiceRequest& request) {
  request.param = SERVICE_VERSION_WORD;
}

// The one place where handlers plug in: one row per served message code.
MessageTable make_handler_table() {
  MessageTable table{};
  table[MSG_VERSION] = answer_version;
  add_property_messages(table);
  add_hardware_messages(table);
  add_eeprom_messages(table);
  return table;
}

const MessageTable& handlers() {
  static const MessageTable table = make_handler_table();
  return table;
}

}  // namespace

std::uint32_t dispatch_request(std::uint32_t connection, std::uint32_t message,
                               ServiceRequest* request, std::uint32_t size) {
  (void)connection;
  (void)size;
  const std::uint32_t code = message & 0xFFFF;
  MessageHandler handler = code <= MSG_LAST ? handlers()[code] : nullptr;
  if (handler == nullptr) {
    request->status = STATUS_UNSUPPORTED;
  } else {
    handler(*request);
  }
  return 1;
}

}  // namespace kvo::service
