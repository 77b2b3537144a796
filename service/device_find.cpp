// SPDX-License-Identifier: MIT
// The find handler: a wildcard search of the device list that refreshes the IDs of the
// entries at the searched location.
#include "config_access.h"
#include "device_scan.h"
#include "pci_header.h"

namespace kvo::service {
namespace {

bool field_matches(std::uint8_t wanted, std::uint8_t actual) {
  return wanted == WILDCARD_8 || wanted == actual;
}
bool field_matches(std::uint16_t wanted, std::uint16_t actual) {
  return wanted == WILDCARD_16 || wanted == actual;
}

bool location_matches(const DeviceLocator& key, const DeviceLocator& entry) {
  return field_matches(key.bus, entry.bus) && field_matches(key.slot, entry.slot) &&
         field_matches(key.function, entry.function);
}

// Re-reads the entry's IDs, subsystem IDs and Revision ID from its configuration header.
void refresh_identity(DeviceLocator& entry) {
  const auto read = [&entry](std::uint16_t offset) {
    return hw::cfg_read(entry.bus, entry.slot, entry.function, offset);
  };
  const std::uint32_t id = read(CFG_ID);
  entry.vendor_id = low_half(id);
  entry.device_id = high_half(id);
  const std::uint32_t subsystem = read(CFG_SUBSYSTEM);
  entry.subsystem_vendor_id = low_half(subsystem);
  entry.subsystem_id = high_half(subsystem);
  entry.revision_id = low_byte(read(CFG_CLASS_REVISION));
}

bool identity_matches(const DeviceLocator& key, const DeviceLocator& entry) {
  return field_matches(key.vendor_id, entry.vendor_id) &&
         field_matches(key.device_id, entry.device_id) &&
         field_matches(key.subsystem_vendor_id, entry.subsystem_vendor_id) &&
         field_matches(key.subsystem_id, entry.subsystem_id) &&
         field_matches(key.revision_id, entry.revision_id);
}

}  // namespace

StatusCode device_find_handler(DeviceList& list, DeviceLocator& locator, std::uint8_t& index) {
  std::uint8_t matches = 0;
  for (DeviceEntry* entry = list.head(); entry != nullptr; entry = entry->next) {
    // Only the entries at the searched location are read: a search by bus and slot passes
    // thousands of functions without reading them.
    if (!location_matches(locator, entry->locator)) continue;
    refresh_identity(entry->locator);
    if (!identity_matches(locator, entry->locator)) continue;
    if (matches == index) {
      locator = entry->locator;
      return STATUS_SUCCESS;
    }
    ++matches;
  }
  index = matches;
  return STATUS_NO_DEVICE;
}

}  // namespace kvo::service
