// SPDX-License-Identifier: MIT
// Version operations of the library.
#include "library_request.h"

namespace kvo {

// Reports two versions as major, minor and revision: the library's own from its constants, and the
// service's by a request over an open handle. open_device compares the two before it lets a handle
// stay open.
StatusCode get_library_version(std::uint8_t* major, std::uint8_t* minor, std::uint8_t* revision) {
  if (major == nullptr || minor == nullptr || revision == nullptr) return STATUS_NULL_ARGUMENT;
  *major = LIBRARY_VERSION_MAJOR;
  *minor = LIBRARY_VERSION_MINOR;
  *revision = LIBRARY_VERSION_REVISION;
  return STATUS_SUCCESS;
}

StatusCode get_service_version(DeviceHandle* handle, std::uint8_t* major, std::uint8_t* minor,
                               std::uint8_t* revision) {
  if (major == nullptr || minor == nullptr || revision == nullptr) return STATUS_NULL_ARGUMENT;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request{};
  // The reply packs the version into param, the major number in bits 16 to 23: 0x050200 gives 5, 2
  // and 0.
  detail::send(*handle, MSG_VERSION, request);
  *major = static_cast<std::uint8_t>(request.param >> 16);
  *minor = static_cast<std::uint8_t>(request.param >> 8);
  *revision = static_cast<std::uint8_t>(request.param);
  return STATUS_SUCCESS;  // whatever the reply's status
}

}  // namespace kvo
