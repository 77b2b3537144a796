// SPDX-License-Identifier: MIT
// The bus numbers the simulated machine gives its bridges, as firmware would.
#include <gtest/gtest.h>

#include "sim/bridge_buses.h"

namespace kvo::test {
namespace {

using sim::DeviceDescription;
using sim::Location;

// Builds lists of simulated devices and compares the bridge bus registers that
// sim::firmware_bus_numbers works out with a hand-traced map. Each device from at() is function 0,
// its header type marks a bridge, and an optional preset fills the bus register beforehand. The
// whole map is compared, so a missing or an extra bridge fails its row.
DeviceDescription at(std::uint8_t bus, std::uint8_t slot, bool bridge,
                     std::optional<std::uint32_t> preset = std::nullopt) {
  DeviceDescription device;
  device.location = {bus, slot, 0};
  device.header_type = bridge ? 1 : 0;
  if (preset) device.config[sim::CFG_BRIDGE_BUSES] = *preset;
  return device;
}

TEST(SimBridgeBuses, NumbersDepthFirstFromEveryBusNoBridgeLeadsTo) {
  struct Case {
    const char* what;
    std::vector<DeviceDescription> devices;
    // Bits 7:0 are the primary bus, 15:8 the secondary and 23:16 the subordinate. 0x080403 at
    // 03:00.0 thus sits on bus 3, leads to bus 4 and covers buses up to 8. A preset bridge gets no
    // entry. Past bus 0xFF there is no number, so the last row keeps secondary and subordinate 0.
    std::map<Location, std::uint32_t> expected;
  } cases[] = {
      {"the bench: a bridge, a switch behind it, a bridge behind a downstream port",
       {at(0, 0, false), at(2, 0, false), at(3, 0, true), at(4, 0, true), at(5, 1, true),
        at(5, 2, true), at(6, 0, true)},
       {{{3, 0, 0}, 0x080403},
        {{4, 0, 0}, 0x080504},
        {{5, 1, 0}, 0x070605},
        {{6, 0, 0}, 0x070706},
        {{5, 2, 0}, 0x080805}}},
      {"a switch behind another switch's first downstream port",
       {at(2, 0, true), at(3, 0, true), at(3, 1, true), at(4, 0, true), at(5, 0, true)},
       {{{2, 0, 0}, 0x070302},
        {{3, 0, 0}, 0x060403},
        {{4, 0, 0}, 0x060504},
        {{5, 0, 0}, 0x060605},
        {{3, 1, 0}, 0x070703}}},
      {"a preset bridge keeps its numbers, and the next takes a bus after them",
       {at(1, 0, true, 0x00090901), at(1, 1, true), at(9, 0, false)},
       {{{1, 1, 0}, 0x0A0A01}}},
      {"no bus number left", {at(0xFF, 0, true)}, {{{0xFF, 0, 0}, 0x0000FF}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::firmware_bus_numbers(c.devices), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kvo::test
