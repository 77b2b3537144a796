// SPDX-License-Identifier: MIT
// Cost of one configuration read and one local register read on a small simulated machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "config_access.h"
#include "device_entry.h"
#include "ecam_discovery.h"
#include "platform.h"
#include "register_access.h"
#include "sim/sim_machine.h"

namespace {

using namespace kvo;

// Both benchmarks address the first device, at 02:00.0. Its register 0x74 is preset because that
// is the one BM_local_register_read reads.
const char* const MACHINE = R"(
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
bars = [ { size = 0x200, address = 0xFE000000 } ]
registers = { "0x74" = 0x0A }
[[device]]
location = "03:00.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
model = "switch"
bars = [ { size = 0x40000, address = 0xF0000000 } ]
)";

// Makes the small machine the current platform for one benchmark run.
class SmallMachine {
 public:
  SmallMachine() {
    // Comes before the new machine is installed, so that a run does not start with an ECAM base
    // left from an earlier one.
    hw::reset_ecam_base();
    sim::LoadResult loaded = sim::load_machine_text(MACHINE, "bench.toml", {});
    // A constructor has no benchmark state to report through, and the text is a constant, so a
    // load error ends the program.
    if (!loaded.desc) std::abort();
    platform::set_current_platform(sim::build_machine(*loaded.desc));
  }
  ~SmallMachine() { platform::reset_current_platform(); }
};

void BM_pci_cfg_read(benchmark::State& state) {
  SmallMachine machine;
  std::uint32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hw::pci_cfg_read(2, 0, 0, 0x00, value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_pci_cfg_read);

void BM_local_register_read(benchmark::State& state) {
  SmallMachine machine;
  // The entry is filled by hand instead of by a scan; bus 2 and type 0x4726 match the first device
  // of MACHINE. The list must outlive the reference into it.
  DeviceList list;
  DeviceEntry& chip = *list.append_new();
  chip.locator.bus = 2;
  chip.chip_type = 0x4726;
  for (auto _ : state) benchmark::DoNotOptimize(hw::local_register_read(chip, 0x74));
}
BENCHMARK(BM_local_register_read);

}  // namespace

BENCHMARK_MAIN();
