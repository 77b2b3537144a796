// SPDX-License-Identifier: MIT
// What a run does when the platform could not see every function the OS lists.
#include "listing_gaps.h"

#include "platform.h"

namespace kvo::app {

bool listing_complete(Console& diagnostics) {
  const auto gap = platform::current_platform().functions_left_out();
  if (!gap) return true;
  print(diagnostics,
        "ERROR: Device list incomplete: %s (see above), so the device numbers may have "
        "shifted\n",
        gap->c_str());
  return false;
}

bool numbering_trustworthy(const ProgramOptions& options, Console& console) {
  if (options.device_address || options.device_number < 0) return true;
  const auto gap = platform::current_platform().functions_left_out();
  if (!gap) return true;
  print(console,
        "ERROR: Device list incomplete: %s, so device %lld may not be the one meant; select "
        "it with --device\n",
        gap->c_str(), static_cast<long long>(options.device_number + 1));
  return false;
}

bool address_left_out(const BusAddress& address, Console& console) {
  if (address.domain != 0) return false;
  const auto devfn = static_cast<std::uint8_t>(address.slot << 3 | address.function);
  const auto why = platform::current_platform().function_left_out(address.bus, devfn);
  if (!why) return false;
  print(console, "ERROR: %02x:%02x.%x is left out of the device list: %s\n", address.bus,
        address.slot, address.function, why->c_str());
  return true;
}

}  // namespace kvo::app
