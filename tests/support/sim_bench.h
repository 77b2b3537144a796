// SPDX-License-Identifier: MIT
// Test fixture: a simulated machine from machine-file text as the current platform.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/sim_machine.h"

namespace kvo::test {

// Loads the text (relative paths against base_dir), builds the machine and makes it the
// current platform. A load or build error fails the test with the loader's message and
// leaves a machine without devices in place, so the test goes on without crashing.
// The destructor flushes and drops the platform.
class SimBench {
 public:
  explicit SimBench(const std::string& machine_text, const std::filesystem::path& base_dir = {}) {
    std::unique_ptr<sim::SimMachine> machine;
    const sim::LoadResult loaded = sim::load_machine_text(machine_text, "bench.toml", base_dir);
    if (loaded.desc) {
      try {
        machine = sim::build_machine(*loaded.desc);
      } catch (const std::exception& error) {
        ADD_FAILURE() << "SimBench: the machine cannot be built: " << error.what();
      }
    } else {
      ADD_FAILURE() << "SimBench: the machine text does not load: " << loaded.error;
    }
    if (!machine) machine = sim::build_machine(sim::MachineDescription{});
    machine_ = machine.get();
    platform::set_current_platform(std::move(machine));
  }
  ~SimBench() {
    machine_->flush();
    platform::reset_current_platform();
  }
  SimBench(const SimBench&) = delete;
  SimBench& operator=(const SimBench&) = delete;

  [[nodiscard]] sim::SimMachine& machine() { return *machine_; }

 private:
  sim::SimMachine* machine_ = nullptr;  // owned by the current-platform slot
};

}  // namespace kvo::test
