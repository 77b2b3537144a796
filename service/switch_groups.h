// SPDX-License-Identifier: MIT
// Switch groups formed from the topology alone: whose register space each switch function uses.
#pragma once

#include "device_entry.h"

namespace kvo::service {

// Gives every switch-family function of the list its group head and port role, whatever the
// order the functions were scanned in and whatever else sits between them:
// - an upstream port heads its own group;
// - a function on the bus an upstream port forwards to joins that port's group when it is a
//   downstream port with the head's IDs, or a type-0 function with the head's IDs and no BAR 0
//   of its own; a bus that two upstream ports claim proves nothing, and has no members;
// - any other switch function with a BAR 0 of its own heads its own group;
// - the rest belong to no switch (no group head), so their registers are never reached.
// Only reads configuration space.
void form_switch_groups(DeviceList& list);

}  // namespace kvo::service
