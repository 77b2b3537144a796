// SPDX-License-Identifier: MIT
// The EEPROM images a run on one chip of a simulated bench may write, and what its lock holds.
#pragma once

#include <filesystem>
#include <vector>

#include "sim/machine_description.h"

namespace kvo::sim {

struct ChipImages {
  // The devices whose EEPROMs a run on the chip reaches: the chip's own, and the switch whose
  // register space serves it when it is a function of that switch on the bus its upstream
  // port forwards to.
  std::vector<Location> devices;
  // What the run locks: each of those images that exists, the folder of one not made yet,
  // or the machine file itself when the chip reaches no image at all (so that two runs on
  // one such chip still exclude each other).
  std::vector<std::filesystem::path> locks;
};

[[nodiscard]] ChipImages chip_images(const MachineDescription& desc, const Location& chip);

}  // namespace kvo::sim
