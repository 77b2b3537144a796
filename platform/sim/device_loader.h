// SPDX-License-Identifier: MIT
// Reading one [[device]] table of a machine file.
#pragma once

#include <filesystem>
#include <vector>

#include "sim/toml_fields.h"

namespace kvo::sim::loader {

// A device with the positions that machine-wide checks name in their messages.
struct LoadedDevice {
  DeviceDescription desc;
  toml::source_position location_at{};
  std::vector<toml::source_position> bar_at;  // one per listed BAR
};

[[nodiscard]] LoadedDevice read_device(const toml::table& table,
                                       const std::filesystem::path& base_dir);

// The model part of a device: `model`, the model's keys, `registers` and `eeprom`.
[[nodiscard]] const std::vector<std::string_view>& model_key_names();
// Fails at a model key earlier machine files used, naming its replacement.
void reject_retired_model_keys(const toml::table& device);
void read_model(TableReader& device, DeviceDescription& desc,
                const std::filesystem::path& base_dir);

}  // namespace kvo::sim::loader
