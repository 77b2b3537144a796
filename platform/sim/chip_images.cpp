// SPDX-License-Identifier: MIT
// The EEPROM images a run on one chip of a simulated bench may write, and what its lock holds.
#include "sim/chip_images.h"

#include <algorithm>

#include "sim/bridge_buses.h"

namespace kvo::sim {
namespace {

constexpr std::uint8_t BRIDGE_HEADER = 1;
constexpr unsigned SECONDARY_SHIFT = 8;  // dword 0x18: secondary bus in bits 15:8

// Dword 0x18 of a bridge as the machine starts: the file's preset, else firmware's numbering.
std::uint32_t bridge_buses(const DeviceDescription& bridge,
                           const std::map<Location, std::uint32_t>& numbered) {
  if (const auto preset = bridge.config.find(CFG_BRIDGE_BUSES); preset != bridge.config.end()) {
    return preset->second;
  }
  const auto found = numbered.find(bridge.location);
  return found == numbered.end() ? 0 : found->second;
}

// A switch's register space serves the functions of the same switch (its IDs) on the bus its
// upstream port forwards to.
bool switch_serves(const DeviceDescription& device, const DeviceDescription& chip,
                   const std::map<Location, std::uint32_t>& numbered) {
  if (device.model != ModelKind::switch_group || device.header_type != BRIDGE_HEADER) return false;
  if (device.vendor != chip.vendor || device.device != chip.device) return false;
  const unsigned secondary = bridge_buses(device, numbered) >> SECONDARY_SHIFT & 0xFF;
  return secondary > device.location.bus && chip.location.bus == secondary;
}

// The image, or the folder it is to be made in while it does not exist.
std::filesystem::path lock_for(const std::filesystem::path& image) {
  std::error_code missing;
  if (std::filesystem::exists(image, missing)) return image;
  return image.parent_path().empty() ? std::filesystem::path(".") : image.parent_path();
}

}  // namespace

ChipImages chip_images(const MachineDescription& desc, const Location& chip) {
  const auto numbered = firmware_bus_numbers(desc.devices);
  const auto own = std::find_if(desc.devices.begin(), desc.devices.end(),
                                [&](const DeviceDescription& d) { return d.location == chip; });
  ChipImages images;
  for (const DeviceDescription& device : desc.devices) {
    const bool reached =
        own != desc.devices.end() && (&device == &*own ? device.model != ModelKind::none
                                                       : switch_serves(device, *own, numbered));
    if (!reached) continue;
    images.devices.push_back(device.location);
    if (device.eeprom && device.eeprom->image) {
      images.locks.push_back(lock_for(*device.eeprom->image));
    }
  }
  if (images.locks.empty()) images.locks.push_back(desc.source);
  return images;
}

}  // namespace kvo::sim
