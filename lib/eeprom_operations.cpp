// Library operations of the EEPROM messages.
#include "dispatcher.h"
#include "kvo_library.h"

namespace kvo {

std::uint32_t check_eeprom_present(DeviceHandle* handle, StatusCode* status) {
  if (!handle_is_open(*handle)) {
    if (status != nullptr) *status = STATUS_NO_DEVICE;
    return 0;
  }
  ServiceRequest request{};
  request.locator = handle->locator;
  service::dispatch_request(handle->service_connection, MSG_EEPROM_PRESENT, &request,
                            REQUEST_SIZE);
  if (status != nullptr) *status = request.status;
  return static_cast<std::uint32_t>(request.param);
}

}  // namespace kvo
