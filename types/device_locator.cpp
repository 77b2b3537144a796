// SPDX-License-Identifier: MIT
// Helpers for device locators.
#include "device_locator.h"

namespace kvo {

DeviceLocator wildcard_locator() {
  DeviceLocator key{};
  key.bus = key.slot = key.function = WILDCARD_8;
  key.vendor_id = key.device_id = WILDCARD_16;
  key.subsystem_vendor_id = key.subsystem_id = WILDCARD_16;
  key.revision_id = WILDCARD_8;
  return key;
}

}  // namespace kvo
