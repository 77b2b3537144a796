// SPDX-License-Identifier: MIT
// Fixture for library tests: a small simulated machine, and a fresh service for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "kvo_library.h"
#include "platform.h"
#include "service.h"
#include "sim_bench.h"

namespace kvo::test {

// Three listed functions and one whose BIOS calls fail (so the scan does not list it).
inline constexpr const char* SMALL_MACHINE = R"(
[machine]
bios_fail = ["03:00.0"]

[[device]]
location = "00:00.0"
vendor = 0x8086
device = 0x1237

[[device]]
location = "01:00.0"
vendor = 0x2C6F
device = 0x4726
subsystem_vendor = 0x2C6F
subsystem = 0x9056
bars = [ { size = 0x200, address = 0xFE000000 } ]

[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x2350

[[device]]
location = "03:00.0"
vendor = 0x2C6F
device = 0x2614
)";

inline constexpr std::uint8_t SERVICE_DRIVER_INDEX = 9;

// A locator resolved by hand: it opens without a search and names only a location.
inline DeviceLocator resolved_at(std::uint8_t bus, std::uint8_t slot, std::uint8_t function) {
  DeviceLocator l{};
  l.tag = TAG_VALID;
  l.bus = bus;
  l.slot = slot;
  l.function = function;
  l.driver_index = SERVICE_DRIVER_INDEX;
  return l;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service::reset_service();
    bench_.emplace(SMALL_MACHINE);
  }
  void TearDown() override {
    run_exit_routines();
    service::reset_service();
    bench_.reset();
    platform::reset_current_platform();
  }
  void load(const std::string& machine_text) {
    bench_.reset();
    bench_.emplace(machine_text);
  }
  // An open handle on (bus, slot, function), whether or not the service lists it.
  DeviceHandle open_at(std::uint8_t bus, std::uint8_t slot, std::uint8_t function) {
    DeviceHandle handle{};
    const DeviceLocator where = resolved_at(bus, slot, function);
    EXPECT_EQ(open_device(&where, &handle), STATUS_SUCCESS);
    return handle;
  }

  std::optional<SimBench> bench_;
};

}  // namespace kvo::test
