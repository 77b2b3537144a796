// SPDX-License-Identifier: MIT
// Depth-first bus numbering of the simulated bridges, as firmware does at power-on.
#include "sim/bridge_buses.h"

#include <algorithm>
#include <array>

namespace kvo::sim {
namespace {

// Works out the bus range that each unpreset bridge forwards, walking the buses depth first. The
// constructor groups the bridges by the bus they sit on, and number() starts a walk at each
// populated bus that no earlier walk reached. visit() follows the bridges downwards, and the whole
// recursion shares last_, the highest bus number handed out or covered so far. number() moves the
// result out, so an object serves one call.
constexpr unsigned BUS_COUNT = 256;
constexpr unsigned LAST_BUS = 255;
constexpr std::uint8_t BRIDGE_HEADER = 1;
constexpr unsigned SECONDARY_SHIFT = 8;
constexpr unsigned SUBORDINATE_SHIFT = 16;

std::uint32_t bus_dword(unsigned primary, unsigned secondary, unsigned subordinate) {
  return primary | secondary << SECONDARY_SHIFT | subordinate << SUBORDINATE_SHIFT;
}

class Numbering {
 public:
  explicit Numbering(const std::vector<DeviceDescription>& devices) {
    for (const DeviceDescription& device : devices) {
      present_[device.location.bus] = true;
      if (device.header_type == BRIDGE_HEADER) bridges_[device.location.bus].push_back(&device);
    }
    for (auto& on_bus : bridges_) {
      // Slot and function, not the order of the device list, decide which bridge gets the lower
      // bus number.
      std::sort(on_bus.begin(), on_bus.end(),
                [](const auto* a, const auto* b) { return a->location < b->location; });
    }
  }

  std::map<Location, std::uint32_t> number() {
    for (unsigned bus = 0; bus < BUS_COUNT; ++bus) {
      if (!present_[bus] || visited_[bus]) continue;
      // A tree rooted at bus 0x40 hands out 0x41 or higher, never a number below its root.
      last_ = std::max(last_, bus);
      visit(bus);
    }
    return std::move(numbers_);
  }

 private:
  void visit(unsigned bus) {
    visited_[bus] = true;
    for (const DeviceDescription* bridge : bridges_[bus]) {
      const auto preset = bridge->config.find(CFG_BRIDGE_BUSES);
      if (preset != bridge->config.end()) {
        const unsigned secondary = preset->second >> SECONDARY_SHIFT & 0xFF;
        if (secondary > bus && !visited_[secondary]) visit(secondary);
        last_ = std::max(last_, preset->second >> SUBORDINATE_SHIFT & 0xFF);
        continue;
      }
      if (last_ >= LAST_BUS) {  // no bus number left: the bridge forwards nothing
        numbers_[bridge->location] = bus_dword(bus, 0, 0);
        continue;
      }
      const unsigned secondary = ++last_;
      if (!visited_[secondary]) visit(secondary);
      // last_ now includes the buses behind this bridge. With two bridges on bus 0 and a third
      // behind the first, the first takes 1, the third 2, and the first one's dword is 0x00020100;
      // the second then takes 3.
      numbers_[bridge->location] = bus_dword(bus, secondary, last_);
    }
  }

  std::array<bool, BUS_COUNT> present_{};
  std::array<bool, BUS_COUNT> visited_{};
  std::array<std::vector<const DeviceDescription*>, BUS_COUNT> bridges_{};
  unsigned last_ = 0;
  std::map<Location, std::uint32_t> numbers_;
};

}  // namespace

std::map<Location, std::uint32_t> firmware_bus_numbers(
    const std::vector<DeviceDescription>& devices) {
  return Numbering(devices).number();
}

}  // namespace kvo::sim
