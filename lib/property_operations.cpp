// SPDX-License-Identifier: MIT
// Library operations that describe a device: chip type, PCI Express and BAR properties, reset.
#include "library_request.h"

namespace kvo {
namespace {

// Asks the service what a device is and resets it, one request per call. Small answers come back
// in param and value, while the PCI Express and BAR records are copied out of the payload. The
// chip type is also kept in the handle, so reading or setting it changes the handle too. The limit
// of 5 matches the six BARs of an ordinary PCI function, numbered from 0.
constexpr std::uint8_t HIGHEST_BAR_INDEX = 5;

}  // namespace

StatusCode get_chip_type(DeviceHandle* handle, std::uint32_t* chip_type, std::uint8_t* revision) {
  if (chip_type == nullptr || revision == nullptr) return STATUS_NULL_ARGUMENT;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  detail::send(*handle, MSG_CHIP_TYPE_GET, request);
  *chip_type = static_cast<std::uint32_t>(request.param);
  *revision = static_cast<std::uint8_t>(request.value);
  // The handle's copy follows each answer, so a type of 0 replaces an earlier one there as well.
  handle->chip_type = *chip_type;
  handle->chip_revision = *revision;
  return STATUS_SUCCESS;  // a device the service does not list reads as type 0, revision 0
}

StatusCode set_chip_type(DeviceHandle* handle, std::uint32_t chip_type, std::uint8_t revision) {
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  request.param = chip_type;
  request.value = revision;
  detail::send(*handle, MSG_CHIP_TYPE_SET, request);
  // A refused change leaves the type in the handle as it was.
  if (request.status == STATUS_SUCCESS) handle->chip_type = chip_type;
  return request.status;
}

StatusCode get_pcie_properties(DeviceHandle* handle, PcieProperties* properties) {
  if (properties == nullptr) return STATUS_NULL_ARGUMENT;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  detail::send(*handle, MSG_PCIE_PROPERTIES_GET, request);
  if (request.status == STATUS_SUCCESS) {
    detail::copy_from_payload(request, *properties);
  } else {
    *properties = PcieProperties{};
    // Set after the record is zeroed, which would otherwise wipe it; it marks a record that
    // describes no port.
    properties->port_type = PORT_TYPE_NONE;
  }
  return request.status;
}

StatusCode reset_device(DeviceHandle* handle) {
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = detail::device_request(*handle);
  detail::send(*handle, MSG_DEVICE_RESET, request);
  return request.status;
}

StatusCode get_bar_properties(DeviceHandle* handle, std::uint8_t index, BarProperties* properties) {
  if (properties == nullptr) return STATUS_NULL_ARGUMENT;
  *properties = BarProperties{};
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  // An index of 6 stops here without a request, and the caller gets the zeroed record. A closed
  // handle is reported first, whatever the index.
  if (index > HIGHEST_BAR_INDEX) return STATUS_BAD_INDEX;
  ServiceRequest request = detail::device_request(*handle);
  request.param = index;
  detail::send(*handle, MSG_BAR_PROPERTIES_GET, request);
  if (request.status == STATUS_SUCCESS) detail::copy_from_payload(request, *properties);
  return request.status;
}

}  // namespace kvo
