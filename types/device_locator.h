// SPDX-License-Identifier: MIT
// The device locator (identity and search key of a PCI function) and the device handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvo {

inline constexpr std::uint32_t TAG_VALID = 0x5F4B564F;  // handle open / locator resolved
inline constexpr std::uint32_t TAG_VOID = 0x564F4944;   // "VOID": handle released

inline constexpr std::uint8_t WILDCARD_8 = 0xFF;      // matches any bus, slot, function, revision
inline constexpr std::uint16_t WILDCARD_16 = 0xFFFF;  // matches any vendor, device, subsystem ID

// 20 bytes, little-endian; part of the ServiceRequest and of the DeviceEntry.
struct DeviceLocator {
  std::uint32_t tag;
  std::uint8_t bus;
  std::uint8_t slot;
  std::uint8_t function;
  std::uint8_t reserved_7;
  std::uint16_t vendor_id;
  std::uint16_t device_id;
  std::uint16_t subsystem_vendor_id;
  std::uint16_t subsystem_id;
  std::uint8_t revision_id;
  std::uint8_t driver_index;
  std::uint8_t driver_instance;
  std::uint8_t reserved_19;
};
static_assert(sizeof(DeviceLocator) == 20);
static_assert(offsetof(DeviceLocator, tag) == 0);
static_assert(offsetof(DeviceLocator, bus) == 4);
static_assert(offsetof(DeviceLocator, slot) == 5);
static_assert(offsetof(DeviceLocator, function) == 6);
static_assert(offsetof(DeviceLocator, vendor_id) == 8);
static_assert(offsetof(DeviceLocator, device_id) == 10);
static_assert(offsetof(DeviceLocator, subsystem_vendor_id) == 12);
static_assert(offsetof(DeviceLocator, subsystem_id) == 14);
static_assert(offsetof(DeviceLocator, revision_id) == 16);
static_assert(offsetof(DeviceLocator, driver_index) == 17);
static_assert(offsetof(DeviceLocator, driver_instance) == 18);

// A locator whose eight search fields all hold their wildcards; the tag is left 0.
[[nodiscard]] DeviceLocator wildcard_locator();

// Caller-owned record of an opened device.
struct DeviceHandle {
  std::uint32_t tag;
  DeviceLocator locator;
  std::uint32_t service_connection;
  std::uint32_t chip_type;
  std::uint8_t chip_revision;
};

// True exactly when the handle's tag is TAG_VALID.
[[nodiscard]] inline bool handle_is_open(const DeviceHandle& handle) {
  return handle.tag == TAG_VALID;
}

}  // namespace kvo
