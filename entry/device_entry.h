// SPDX-License-Identifier: MIT
// The service's record of one PCI function, the device list and the lookup by location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "chip_type.h"
#include "device_locator.h"
#include "payload_records.h"

namespace kvo {

enum PortRole : std::uint32_t {
  PORT_ROLE_BRIDGE = 0,          // bridge header: registers at port_number x 0x1000
  PORT_ROLE_GROUP_ENDPOINT = 1,  // endpoint in another function's group: at 0x10000
  PORT_ROLE_LONE_ENDPOINT = 2,   // endpoint heading its own group: at 0x11000
};

inline constexpr std::uint8_t PORT_NUMBER_NOT_READ = 0xFF;
inline constexpr std::uint8_t DEFAULT_EEPROM_ADDRESS_WIDTH = 2;

inline constexpr int BAR_COUNT = 6;

struct BarRecord {
  std::uint64_t access_base;  // register-space base (64-bit); 0 = not fetched yet
  std::uint64_t access_size;  // bytes from access_base that register accesses may reach
  BarProperties properties;   // filled on the first BAR properties request
};

struct DeviceEntry {
  DeviceEntry* next;
  DeviceEntry* group_head;
  ChipType chip_type;
  std::uint8_t chip_revision;
  DeviceLocator locator;
  std::uint8_t header_type;  // configuration byte 0x0E without the multi-function bit
  BarRecord bars[BAR_COUNT];
  std::uint8_t port_number;  // PORT_NUMBER_NOT_READ until first needed
  std::uint8_t eeprom_address_width;
  EepromWidthSource eeprom_width_source;
  EepromFault eeprom_fault;  // of the last EEPROM read or write
  PortRole port_role;
};

// Singly linked list of entries in scan order; owns its entries.
class DeviceList {
 public:
  DeviceList() = default;
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  ~DeviceList() { clear(); }

  [[nodiscard]] DeviceEntry* head() const { return head_; }
  [[nodiscard]] bool empty() const { return head_ == nullptr; }
  // Allocates a zero-filled entry at the end of the list; nullptr when memory runs out.
  [[nodiscard]] DeviceEntry* append_new();
  // Unlinks and frees every entry.
  void clear();
  // Test hook: append_new fails, as on exhausted memory, once the list holds `limit` entries.
  void set_entry_limit(std::size_t limit) { limit_ = limit; }

 private:
  DeviceEntry* head_ = nullptr;
  DeviceEntry* tail_ = nullptr;
  std::size_t count_ = 0;
  std::size_t limit_ = std::numeric_limits<std::size_t>::max();
};

// The first entry whose bus, slot and function equal the locator's, or nullptr.
[[nodiscard]] DeviceEntry* find_entry(const DeviceList& list, const DeviceLocator& locator);

}  // namespace kvo
