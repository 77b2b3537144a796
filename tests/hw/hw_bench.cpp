// SPDX-License-Identifier: MIT
// The hardware layer's test fixture: machine-file text, a recording decorator, the reset.
#include "hw_bench.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <unordered_map>

#include "ecam_discovery.h"
#include "forwarding_platform.h"
#include "sim/sim_machine.h"

namespace kvo::test {
namespace {

using platform::PhysWindow;

// Puts a simulated machine behind a decorator that logs hardware accesses as text and passes them
// on. HwBench builds the machine, wraps it and installs the pair as the current platform, through
// which the code under test then reaches it. The log, the offered table and the patched dwords
// live in the bench's Recording, which the decorator holds by reference, so the platform has to go
// before the bench's members do. Window accesses carry a handle and no address, so a window must
// be mapped through the decorator before it is read or written.
std::string format(const char* pattern, auto... args) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

// The upper five bits of devfn are the device and the lower three the function: bus 1, devfn 0x0A
// gives "01:01.2".
std::string location(std::uint8_t bus, std::uint8_t devfn) {
  return format("%02x:%02x.%x", bus, devfn >> 3, devfn & 7);
}

class RecordingPlatform final : public platform::ForwardingPlatform {
 public:
  RecordingPlatform(std::unique_ptr<platform::Platform> inner, Recording& recording)
      : ForwardingPlatform(std::move(inner)), rec_(recording) {}

  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    // Noted before the call is passed on, so an access that then fails is in the log too.
    note(format("cfg R %s 0x%03x", location(bus, devfn).c_str(), reg));
    return inner().bios_read_config_dword(bus, devfn, reg, value);
  }
  std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                       std::uint32_t value) override {
    note(format("cfg W %s 0x%03x <- 0x%08" PRIx32, location(bus, devfn).c_str(), reg, value));
    return inner().bios_write_config_dword(bus, devfn, reg, value);
  }
  std::uint32_t io_read_32(std::uint16_t port) override {
    note(format("io R 0x%04x", port));
    return inner().io_read_32(port);
  }
  void io_write_32(std::uint16_t port, std::uint32_t value) override {
    note(format("io W 0x%04x <- 0x%08" PRIx32, port, value));
    inner().io_write_32(port, value);
  }
  PhysWindow map_physical_window(std::uint64_t address) override {
    const PhysWindow window = inner().map_physical_window(address);
    // Mapping adds no log line; it ties the handle to its address, and a handle value that comes
    // back later takes the new address.
    mapped_[window] = address;
    return window;
  }
  PhysWindow map_register_window(std::uint8_t bus, std::uint8_t devfn, unsigned index,
                                 std::uint64_t address) override {
    const PhysWindow window = inner().map_register_window(bus, devfn, index, address);
    mapped_[window] = address;
    return window;
  }
  std::uint32_t window_read(PhysWindow window, unsigned width) override {
    // at() throws std::out_of_range for a window that was not mapped here or is already released.
    const std::uint64_t address = mapped_.at(window);
    note(format("mem R%u 0x%016" PRIx64, width, address));
    const auto patched = rec_.patched_dwords.find(address);
    // A patch needs the exact address and a width of 4; a 2-byte read there still gets the
    // machine's value. The patched read is logged but does not reach the machine.
    if (width == 4 && patched != rec_.patched_dwords.end()) return patched->second;
    return inner().window_read(window, width);
  }
  void window_write(PhysWindow window, std::uint32_t value, unsigned width) override {
    note(format("mem W%u 0x%016" PRIx64 " <- 0x%08" PRIx32, width, mapped_.at(window), value));
    // A write does not change a patch: later 4-byte reads of that address still give the patched
    // dword.
    inner().window_write(window, value, width);
  }
  void release_physical_window(PhysWindow window) override {
    mapped_.erase(window);
    inner().release_physical_window(window);
  }
  std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view signature) override {
    // An offered table counts even when it is an empty vector; without an offer the machine
    // answers.
    if (signature == "MCFG" && rec_.offered_mcfg) return rec_.offered_mcfg;
    return inner().acpi_table(signature);
  }
  void delay_us(std::uint64_t microseconds) override {
    note(format("wait %" PRIu64, microseconds));
    inner().delay_us(microseconds);
  }

 private:
  void note(std::string line) { rec_.accesses.push_back(std::move(line)); }

  Recording& rec_;
  std::unordered_map<PhysWindow, std::uint64_t> mapped_;
};

}  // namespace

HwBench::HwBench(const std::string& machine_text) {
  // A base found on an earlier machine must not serve this one.
  hw::reset_ecam_base();
  std::unique_ptr<sim::SimMachine> machine;
  const sim::LoadResult loaded = sim::load_machine_text(machine_text, "test.toml", {});
  if (loaded.desc) {
    try {
      machine = sim::build_machine(*loaded.desc);
    } catch (const std::exception& error) {
      // ADD_FAILURE marks the test failed but goes on, so the constructor still has to leave a
      // usable platform.
      ADD_FAILURE() << "HwBench: the machine cannot be built: " << error.what();
    }
  } else {
    ADD_FAILURE() << "HwBench: the machine text does not load: " << loaded.error;
  }
  // After a failed load or build a default machine stands in, so the decorator never wraps a null
  // platform.
  if (!machine) machine = sim::build_machine(sim::MachineDescription{});
  platform::set_current_platform(
      std::make_unique<RecordingPlatform>(std::move(machine), recording_));
}

HwBench::~HwBench() {
  // Comes first because the decorator refers to recording_, which is destroyed after this body.
  platform::reset_current_platform();
  hw::reset_ecam_base();
}

std::vector<std::string> HwBench::take_accesses() {
  std::vector<std::string> taken;
  taken.swap(recording_.accesses);
  return taken;
}

std::vector<std::string> HwBench::take_writes() {
  std::vector<std::string> writes;
  // This empties the whole log, so the reads dropped here cannot be fetched afterwards.
  for (std::string& line : take_accesses()) {
    // Matches "cfg W", "io W" and "mem W4" lines; read lines have " R" in that place.
    if (line.find(" W") != std::string::npos || line.starts_with("wait")) {
      writes.push_back(std::move(line));
    }
  }
  return writes;
}

}  // namespace kvo::test
