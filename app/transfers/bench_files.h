// SPDX-License-Identifier: MIT
// The simulated bench's own files are a run's inputs, never its outputs.
#pragma once

#include <optional>
#include <string>

#include "options.h"

namespace kvo::app {

// The error line for a run whose save, backup or capture would land on the machine file or
// on one of its EEPROM images; nothing when every output goes elsewhere.
[[nodiscard]] std::optional<std::string> output_onto_bench(const ProgramOptions& options);

}  // namespace kvo::app
