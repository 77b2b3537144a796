// SPDX-License-Identifier: MIT
// Asking the platform whether the selected function is still there.
#include "device_presence.h"

#include "platform.h"

namespace kvo::app {

bool device_still_present(const DeviceHandle& handle, Console& console, const char* lead) {
  const auto devfn = static_cast<std::uint8_t>(handle.locator.slot << 3 | handle.locator.function);
  const auto lost = platform::current_platform().function_lost(handle.locator.bus, devfn);
  if (!lost) return true;
  print(console, "%s%s\n", lead, lost->c_str());
  return false;
}

}  // namespace kvo::app
