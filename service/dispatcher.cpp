// The service's single entry point and its table of message handlers.
#include "dispatcher.h"

#include <array>

#include "service.h"

namespace kvo::service {
namespace {

using Handler = void (*)(ServiceRequest& request);

void answer_version(ServiceRequest& request) { request.param = SERVICE_VERSION_WORD; }

// The one place where handlers plug in: one row per served message code.
constexpr std::array<Handler, MSG_LAST + 1> make_handler_table() {
  std::array<Handler, MSG_LAST + 1> table{};
  table[MSG_VERSION] = answer_version;
  return table;
}

constexpr auto HANDLERS = make_handler_table();

}  // namespace

std::uint32_t dispatch_request(std::uint32_t connection, std::uint32_t message,
                               ServiceRequest* request, std::uint32_t size) {
  (void)connection;
  (void)size;
  const std::uint32_t code = message & 0xFFFF;
  Handler handler = code <= MSG_LAST ? HANDLERS[code] : nullptr;
  if (handler == nullptr) {
    request->status = STATUS_UNSUPPORTED;
  } else {
    handler(*request);
  }
  return 1;
}

}  // namespace kvo::service
