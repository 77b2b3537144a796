// SPDX-License-Identifier: MIT
// The 116-byte request block between the library and the service, and the message codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device_locator.h"
#include "status_code.h"

namespace kvo {

inline constexpr std::uint32_t REQUEST_SIZE = 116;
inline constexpr std::size_t PAYLOAD_SIZE = 68;

#pragma pack(push, 4)
struct ServiceRequest {
  StatusCode status;       // stored by the dispatcher (by the handler for messages 14, 16)
  DeviceLocator locator;   // target device; bus, slot, function at request offsets 8..10
  std::uint64_t param;     // first argument or result
  std::uint64_t value;     // second argument or result
  std::uint64_t reserved;  // not used by any message
  std::uint8_t payload[PAYLOAD_SIZE];  // records of messages 4, 7, 18-21, 23, 24, 39, 40
};
#pragma pack(pop)
static_assert(sizeof(ServiceRequest) == REQUEST_SIZE);
static_assert(offsetof(ServiceRequest, status) == 0);
static_assert(offsetof(ServiceRequest, locator) == 4);
static_assert(offsetof(ServiceRequest, param) == 24);
static_assert(offsetof(ServiceRequest, value) == 32);
static_assert(offsetof(ServiceRequest, reserved) == 40);
static_assert(offsetof(ServiceRequest, payload) == 48);

// Block-transfer description inside the payload of messages 23, 24, 39 and 40.
inline constexpr std::size_t BLOCK_BUFFER_OFFSET = 0;  // 64-bit buffer address
inline constexpr std::size_t BLOCK_COUNT_OFFSET = 16;  // 32-bit byte count

enum MessageCode : std::uint32_t {
  MSG_VERSION = 0,
  MSG_CHIP_TYPE_GET = 2,
  MSG_CHIP_TYPE_SET = 3,
  MSG_PCIE_PROPERTIES_GET = 4,
  MSG_DEVICE_RESET = 5,
  MSG_DEVICE_FIND = 6,
  MSG_BAR_PROPERTIES_GET = 7,
  MSG_BAR_MAP = 8,
  MSG_BAR_UNMAP = 9,
  MSG_CONFIG_READ = 10,
  MSG_CONFIG_WRITE = 11,
  MSG_CONFIG_READ_DIRECT = 12,
  MSG_CONFIG_WRITE_DIRECT = 13,
  MSG_REGISTER_READ = 14,
  MSG_REGISTER_WRITE = 15,
  MSG_MAPPED_REGISTER_READ = 16,
  MSG_MAPPED_REGISTER_WRITE = 17,
  MSG_REGION_ACQUIRE = 18,
  MSG_REGION_RELEASE = 19,
  MSG_REGION_MAP = 20,
  MSG_REGION_UNMAP = 21,
  MSG_BLOCK_READ = 23,
  MSG_BLOCK_WRITE = 24,
  MSG_OFFSET_READ = 27,
  MSG_OFFSET_WRITE = 28,
  MSG_EEPROM_PRESENT = 29,
  MSG_EEPROM_PROBE = 30,
  MSG_EEPROM_SET_ADDRESS_WIDTH = 31,
  MSG_EEPROM_CRC_GET = 32,
  MSG_EEPROM_CRC_UPDATE = 33,
  MSG_EEPROM_READ_32 = 34,
  MSG_EEPROM_WRITE_32 = 35,
  MSG_EEPROM_READ_16 = 36,
  MSG_EEPROM_WRITE_16 = 37,
  MSG_EEPROM_PAGE_SIZE = 38,
  MSG_EEPROM_WRITE_PAGE = 39,
  MSG_EEPROM_READ_PAGE = 40,
  MSG_EEPROM_DIAGNOSE = 41,
  MSG_EEPROM_PRESENT_READ_ONLY = 42,
};
inline constexpr std::uint32_t MSG_LAST = 42;

// The service version 5.2.0 as message 0 reports it.
inline constexpr std::uint64_t SERVICE_VERSION_WORD = 0x00050200;

}  // namespace kvo
