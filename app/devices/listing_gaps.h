// SPDX-License-Identifier: MIT
// Functions the platform left out of the bus scan: a partial list is no success, a device
// number may then name another device, and an address left out is refused, not unknown.
#pragma once

#include "console.h"
#include "options.h"

namespace kvo::app {

// After a listing: false, with the error line, when the list it printed is partial.
[[nodiscard]] bool listing_complete(Console& diagnostics);

// Before a selection: false, with the error line, when the options select by a -d number and
// the list is partial, so that the number may name another device than the user counted.
[[nodiscard]] bool numbering_trustworthy(const ProgramOptions& options, Console& console);

// After a selection by address found nothing: true, with the error line, when the function
// at the address is one the platform left out.
[[nodiscard]] bool address_left_out(const BusAddress& address, Console& console);

}  // namespace kvo::app
