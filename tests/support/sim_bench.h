// Test fixture: a simulated machine from machine-file text as the current platform.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "sim/sim_machine.h"

namespace kvo::test {

// Loads the text (relative paths against base_dir), builds the machine and makes it the
// current platform; a load or build error fails the test with the loader's message.
// The destructor flushes and drops the platform.
class SimBench {
 public:
  explicit SimBench(const std::string& machine_text, const std::filesystem::path& base_dir = {});
  ~SimBench();
  SimBench(const SimBench&) = delete;
  SimBench& operator=(const SimBench&) = delete;
  [[nodiscard]] sim::SimMachine& machine() { return *machine_; }

 private:
  sim::SimMachine* machine_ = nullptr;  // owned by the current-platform slot
};

}  // namespace kvo::test
