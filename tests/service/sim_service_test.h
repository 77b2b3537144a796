// SPDX-License-Identifier: MIT
// Fixture for service tests on a simulated machine, and helpers that write machine files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "device_entry.h"
#include "device_scan.h"
#include "platform.h"
#include "service.h"
#include "sim_bench.h"

namespace kvo::test {

// One [[device]] table; `extra` holds further key lines.
inline std::string device_toml(const std::string& location, std::uint16_t vendor,
                               std::uint16_t device, const std::string& extra = "") {
  char head[128];
  std::snprintf(head, sizeof head,
                "[[device]]\nlocation = \"%s\"\nvendor = 0x%04X\ndevice = 0x%04X\n",
                location.c_str(), vendor, device);
  return std::string(head) + extra + (extra.empty() || extra.back() == '\n' ? "" : "\n");
}

// "BB:SS.F" in hex, as machine files write locations.
inline std::string location_text(unsigned bus, unsigned slot, unsigned function) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X:%02X.%X", bus, slot, function);
  return text;
}

inline DeviceLocator at(std::uint8_t bus, std::uint8_t slot, std::uint8_t function) {
  DeviceLocator l{};
  l.bus = bus;
  l.slot = slot;
  l.function = function;
  return l;
}

// Each test starts with an empty service and ends with no platform.
class SimServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { service::reset_service(); }
  void TearDown() override {
    list.clear();
    service::reset_service();
    bench_.reset();
    platform::reset_current_platform();
  }
  void load(const std::string& machine_text) {
    bench_.reset();
    bench_.emplace(machine_text);
  }
  // Loads the machine and runs the scan into `list`.
  unsigned scan(const std::string& machine_text) {
    load(machine_text);
    return service::scan_pci_buses(list);
  }
  [[nodiscard]] DeviceEntry* entry_at(std::uint8_t bus, std::uint8_t slot,
                                      std::uint8_t function) const {
    return find_entry(list, at(bus, slot, function));
  }

  DeviceList list;
  std::optional<SimBench> bench_;
};

}  // namespace kvo::test
