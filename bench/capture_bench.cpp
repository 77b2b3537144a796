// SPDX-License-Identifier: MIT
// Captures of the simulated bench (examples/bench.toml: four KVO chips, 7 functions, 24.75 KiB
// of EEPROM) and of a machine of 32 plain functions without KVO chips. Each gives wall time
// per capture, platform accesses split by kind, and the virtual time the capture took.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "capture_console.h"
#include "machine_capture.h"
#include "platform.h"
#include "service.h"
#include "sim/sim_machine.h"
#include "test_support.h"

namespace {

constexpr unsigned PLAIN_FUNCTIONS = 32;

struct CaptureRun {
  int exit_code = -1;
  std::string output;
  kvo::sim::SimCounters counters;
};

// One capture into a new folder on a machine freshly built from `desc`; the folder is
// removed again.
CaptureRun capture_on_fresh_machine(const kvo::sim::MachineDescription& desc,
                                    const std::filesystem::path& dir) {
  auto machine = kvo::sim::build_machine(desc);
  kvo::sim::SimMachine* sim = machine.get();
  kvo::platform::set_current_platform(std::move(machine));
  kvo::service::reset_service();
  kvo::test::CaptureConsole console;
  CaptureRun run;
  run.exit_code = kvo::app::run_capture(dir.string(), console);
  run.counters = sim->counters();
  run.output = console.output();
  kvo::platform::reset_current_platform();
  std::filesystem::remove_all(dir);
  return run;
}

void capture_each_iteration(benchmark::State& state, const std::filesystem::path& machine_file) {
  const auto loaded = kvo::sim::load_machine_file(machine_file);
  if (!loaded.desc) {
    state.SkipWithError(loaded.error.c_str());
    return;
  }
  kvo::test::TempDir dir;
  CaptureRun last;
  for (auto _ : state) {
    last = capture_on_fresh_machine(*loaded.desc, dir / "capture");
    if (last.exit_code != 0) {
      state.SkipWithError(("the capture failed: " + last.output).c_str());
      return;
    }
  }
  state.counters["platform_accesses"] = static_cast<double>(last.counters.accesses);
  state.counters["bios_calls"] = static_cast<double>(last.counters.bios_calls);
  state.counters["memory_accesses"] = static_cast<double>(last.counters.memory_accesses);
  state.counters["virtual_seconds"] = static_cast<double>(last.counters.virtual_ns) / 1e9;
}

void BM_CaptureTheBench(benchmark::State& state) {
  capture_each_iteration(state, std::filesystem::path(KVO_SOURCE_DIR) / "examples/bench.toml");
}
BENCHMARK(BM_CaptureTheBench)->Unit(benchmark::kMillisecond);

void BM_CapturePlainFunctions(benchmark::State& state) {
  kvo::test::TempDir dir;
  std::string text = "[machine]\naccess_ns = 1000\n";
  for (unsigned i = 0; i < PLAIN_FUNCTIONS; ++i) {
    char device[160];
    std::snprintf(device, sizeof device,
                  "\n[[device]]\nlocation = \"%02x:%02x.0\"\nvendor = 0x8086\ndevice = 0x%04X\n"
                  "config = { \"0x40\" = 0x%08X }\n",
                  i / 8, i % 8, 0x1000 + i, 0x10001 * i);
    text += device;
  }
  kvo::test::write_file(dir / "plain.toml", text);
  capture_each_iteration(state, dir / "plain.toml");
}
BENCHMARK(BM_CapturePlainFunctions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
