// SPDX-License-Identifier: MIT
// Fuzz target: loading any image file into a chip of each family on the simulated bench.
#include <cstdlib>
#include <fstream>

#include "eeprom_operation.h"
#include "fuzz_support.h"
#include "kvo_library.h"
#include "platform.h"
#include "sim/sim_machine.h"

namespace {

constexpr std::uint64_t FAST_PART_US = 20;  // write cycle and register-link read or write

// The bench's machine, parsed once; every run builds it anew so each load starts from the
// same EEPROM images (nothing is written back).
const kvo::sim::MachineDescription& bench_description() {
  static const kvo::sim::MachineDescription desc = [] {
    auto loaded = kvo::sim::load_machine_file(kvo::fuzz::private_bench() / "bench.toml");
    if (!loaded.desc) std::abort();
    // The parts finish in a few tens of microseconds: the fuzzer looks for inputs that break
    // the load, and a board's write cycles would only make each run thousands of polls longer.
    for (auto& d : loaded.desc->devices) {
      d.keys.read_us = FAST_PART_US;
      d.keys.write_us = FAST_PART_US;
      if (d.eeprom) {
        d.eeprom->persist = false;
        d.eeprom->write_cycle_us = FAST_PART_US;
      }
    }
    return *loaded.desc;
  }();
  return desc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& folder = kvo::fuzz::private_bench();
  if (size == 0) return 0;
  {
    std::ofstream out(folder / "fuzz-image.bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  kvo::platform::set_current_platform(kvo::sim::build_machine(bench_description()));
  // The device list of the first run stays: every run's machine is the same bench.
  // The first byte picks the listed device: local bus, PCI Express bridge, switch, p2p bridge.
  const std::uint8_t positions[] = {1, 2, 3, 6};
  kvo::DeviceLocator key = kvo::wildcard_locator();
  if (kvo::find_device(&key, positions[data[0] % 4]) != kvo::STATUS_SUCCESS) std::abort();
  kvo::DeviceHandle handle{};
  if (kvo::open_device(&key, &handle) != kvo::STATUS_SUCCESS) std::abort();
  kvo::app::ProgramOptions options;
  options.operation = kvo::app::Operation::load;
  options.file_name = (folder / "fuzz-image.bin").string();
  kvo::fuzz::QuietConsole console;
  (void)kvo::app::run_eeprom_operation(handle, options, console);
  (void)kvo::close_device(&handle);
  kvo::platform::reset_current_platform();
  return 0;
}
