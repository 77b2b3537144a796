// SPDX-License-Identifier: MIT
// Library operations of the block-transfer and region messages.
#include <cstring>

#include "library_request.h"

namespace kvo {
namespace {

// Shared by both directions, which differ only in the message. A null buffer is reported before a
// closed handle, and in both cases nothing is sent.
StatusCode block_transfer(DeviceHandle* handle, std::uint32_t message, std::uint64_t address,
                          const void* buffer, std::uint32_t byte_count, std::uint32_t access_type) {
  if (buffer == nullptr) return STATUS_NULL_ARGUMENT;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request{};
  request.param = address;
  request.value = access_type;
  detail::put_buffer(request, buffer, byte_count);
  detail::send(*handle, message, request);
  return request.status;
}

// A request that carries the descriptor in its payload and no locator.
ServiceRequest region_request(const RegionDescriptor& region) {
  ServiceRequest request{};
  detail::copy_to_payload(request, region);
  return request;
}

// Mapping and unmapping need an address and a size that are both non-zero; acquiring and releasing
// send the descriptor without this test.
bool region_named(const RegionDescriptor& region) {
  return region.region_address != 0 && region.region_size != 0;
}

}  // namespace

StatusCode read_block(DeviceHandle* handle, std::uint64_t address, void* buffer,
                      std::uint32_t byte_count, std::uint32_t access_type) {
  return block_transfer(handle, MSG_BLOCK_READ, address, buffer, byte_count, access_type);
}

StatusCode write_block(DeviceHandle* handle, std::uint64_t address, const void* buffer,
                       std::uint32_t byte_count, std::uint32_t access_type) {
  return block_transfer(handle, MSG_BLOCK_WRITE, address, buffer, byte_count, access_type);
}

StatusCode acquire_region(DeviceHandle* handle, RegionDescriptor* region, std::int8_t flag) {
  if (region == nullptr) return STATUS_NULL_ARGUMENT;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  ServiceRequest request = region_request(*region);
  // The flag is sign-extended to 64 bits: 1 stays 1, -1 becomes 0xFFFFFFFFFFFFFFFF.
  request.param = static_cast<std::uint64_t>(static_cast<std::int64_t>(flag));
  detail::send(*handle, MSG_REGION_ACQUIRE, request);
  // The descriptor is overwritten from the payload whatever the status, so callers look at the
  // status before they use it.
  detail::copy_from_payload(request, *region);
  return request.status;
}

StatusCode release_region(DeviceHandle* handle, RegionDescriptor* region) {
  if (region == nullptr) return STATUS_NULL_ARGUMENT;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  // Unmapping comes first, while the descriptor still holds the mapped address, and a failure
  // there does not stop the release. The request is built afterwards, so it carries a
  // mapped_address of 0 once the unmapping succeeded. The status returned is that of the release
  // alone.
  if (region->mapped_address != 0) (void)unmap_region(handle, region);
  ServiceRequest request = region_request(*region);
  detail::send(*handle, MSG_REGION_RELEASE, request);
  *region = RegionDescriptor{};
  return request.status;
}

StatusCode map_region(DeviceHandle* handle, RegionDescriptor* region) {
  if (region == nullptr) return STATUS_NULL_ARGUMENT;
  // Cleared before the remaining checks, so a closed handle or an unnamed region leaves no old
  // address behind.
  region->mapped_address = 0;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  if (!region_named(*region)) return STATUS_BAD_VALUE;
  ServiceRequest request = region_request(*region);
  request.param = 0;
  detail::send(*handle, MSG_REGION_MAP, request);
  // The address is taken from the first bytes of the payload; the other descriptor fields stay as
  // the caller gave them.
  std::memcpy(&region->mapped_address, request.payload, sizeof region->mapped_address);
  return request.status;
}

StatusCode unmap_region(DeviceHandle* handle, RegionDescriptor* region) {
  if (region == nullptr) return STATUS_NULL_ARGUMENT;
  if (!detail::is_open(handle)) return STATUS_NO_DEVICE;
  if (!region_named(*region)) return STATUS_BAD_VALUE;
  // A second unmap after a successful one ends here, since success zeroed the address.
  if (region->mapped_address == 0) return STATUS_BAD_ADDRESS;
  ServiceRequest request = region_request(*region);
  detail::send(*handle, MSG_REGION_UNMAP, request);
  // A failed unmap keeps the address, so the call can be repeated.
  if (request.status == STATUS_SUCCESS) region->mapped_address = 0;
  return request.status;
}

}  // namespace kvo
