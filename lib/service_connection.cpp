// SPDX-License-Identifier: MIT
// Connection to the in-process service by driver name: find, open and close.
#include <cstring>
#include <string>

#include "dispatcher.h"
#include "kvo_library.h"
#include "service.h"

namespace kvo {
namespace {

// Finds devices and opens and closes handles by walking the driver names up to the end mark.
// find_device tries each name through open_service_driver, which starts the service when it is
// first needed. open_device searches only if its locator is not valid yet, then connects and
// compares versions before the handle stays open. Closing a handle clears just that handle; the
// service runs on until run_exit_routines.
constexpr std::size_t DRIVER_COUNT = sizeof(DRIVER_NAMES) / sizeof(DRIVER_NAMES[0]);

// The table position of the end mark: the first name whose first character is '0'.
std::size_t end_mark_index() {
  std::size_t i = 0;
  while (i < DRIVER_COUNT && DRIVER_NAMES[i][0] != '0') ++i;
  return i;
}

// One flag for the whole process, set only when the service was started from here, so that a
// service started elsewhere is not released by run_exit_routines.
bool& release_registered() {
  static bool registered = false;
  return registered;
}

}  // namespace

bool open_service_driver(std::uint32_t& connection, std::uint8_t driver_index,
                         std::uint8_t driver_instance) {
  if (driver_index >= end_mark_index()) {  // a hand-filled index past the table
    connection = 0;
    return false;
  }
  std::string name = DRIVER_NAMES[driver_index];
  // Other names get an instance suffix, such as "Kvo2000-0", and fail the same test below; with
  // the present table only index 9, "KvoSvc", goes on.
  if (name.find(SERVICE_DRIVER_NAME) == std::string::npos) {
    name += '-';
    name += std::to_string(driver_instance);
  }
  if (name.find(SERVICE_DRIVER_NAME) == std::string::npos) {
    connection = 0;
    return false;
  }
  if (!service::service_started()) {
    if (!service::start_service()) return false;
    release_registered() = true;
  }
  connection = 0;
  return true;
}

void run_exit_routines() {
  if (release_registered()) {
    service::release_service();
    release_registered() = false;
  }
}

StatusCode find_device(DeviceLocator* locator, std::uint8_t index) {
  if (locator == nullptr) return STATUS_NULL_ARGUMENT;
  std::uint8_t matched_so_far = 0;
  bool some_driver_opened = false;
  for (std::size_t d = 0; d < end_mark_index(); ++d) {
    std::uint32_t connection = 0;
    if (!open_service_driver(connection, static_cast<std::uint8_t>(d), 0)) continue;
    some_driver_opened = true;
    ServiceRequest request{};
    request.locator = *locator;
    // The index counts matches across drivers, so those already passed are taken off: for index 3
    // after 2 matches, this driver is asked for its number 1.
    request.param = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<std::int32_t>(index) - matched_so_far));
    service::dispatch_request(connection, MSG_DEVICE_FIND, &request, REQUEST_SIZE);
    if (request.status == STATUS_SUCCESS) {
      // The copy skips the first four bytes, and driver_index and tag are set after it so that the
      // reply cannot overwrite them.
      std::memcpy(reinterpret_cast<std::uint8_t*>(locator) + 4,
                  reinterpret_cast<const std::uint8_t*>(&request.locator) + 4,
                  sizeof(DeviceLocator) - 4);
      locator->driver_index = static_cast<std::uint8_t>(d);
      locator->tag = TAG_VALID;
      return STATUS_SUCCESS;
    }
    matched_so_far = static_cast<std::uint8_t>(matched_so_far + (request.param & 0xFF));
  }
  return some_driver_opened ? STATUS_NO_DEVICE : STATUS_NO_SERVICE;
}

StatusCode open_device(const DeviceLocator* locator, DeviceHandle* handle) {
  if (locator == nullptr || handle == nullptr) return STATUS_NULL_ARGUMENT;
  // The tag is read before the handle is cleared, so the caller must hand in an initialized
  // handle.
  if (handle->tag == TAG_VALID) return STATUS_NO_DEVICE;
  const DeviceLocator wanted = *locator;  // the locator may sit inside the handle itself
  *handle = DeviceHandle{};
  handle->tag = TAG_VOID;
  handle->locator = wanted;
  if (handle->locator.tag != TAG_VALID) {
    const StatusCode found = find_device(&handle->locator, 0);
    if (found != STATUS_SUCCESS) return found;
  }
  if (!open_service_driver(handle->service_connection, handle->locator.driver_index,
                           handle->locator.driver_instance)) {
    return STATUS_NO_DEVICE;
  }
  // get_service_version turns away a handle that is not open, so the mark has to come first; it is
  // taken back on a mismatch.
  handle->tag = TAG_VALID;
  // If the version call fails early these zeros remain, and they cannot equal 5.2.0.
  std::uint8_t major = 0, minor = 0, revision = 0;
  (void)get_service_version(handle, &major, &minor, &revision);
  if (major == LIBRARY_VERSION_MAJOR && minor == LIBRARY_VERSION_MINOR &&
      revision == LIBRARY_VERSION_REVISION) {
    return STATUS_SUCCESS;
  }
  handle->service_connection = 0;
  handle->tag = TAG_VOID;
  return STATUS_VERSION_MISMATCH;
}

StatusCode close_device(DeviceHandle* handle) {
  if (handle == nullptr) return STATUS_NULL_ARGUMENT;
  if (handle->tag != TAG_VALID) return STATUS_NO_DEVICE;
  handle->service_connection = 0;
  handle->tag = TAG_VOID;
  // Voiding the locator too makes a later open_device with it search again.
  handle->locator.tag = TAG_VOID;
  return STATUS_SUCCESS;
}

}  // namespace kvo
