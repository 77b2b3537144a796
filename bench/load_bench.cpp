// SPDX-License-Identifier: MIT
// Loads of the largest register image, 12180 bytes on chip 0x2620, on the simulated machine:
// a full load (write, verify, CRC) into an erased EEPROM, and a load into an EEPROM that holds
// the image but for 1% of its values, with and without --changed-only. Each gives wall time per
// load, platform accesses, the virtual time and the time the program reported; the program's
// own console text stays out of the table. The parts keep their physical time: a controller
// command takes 7 us and an EEPROM write cycle 5 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "capture_console.h"
#include "eeprom_images.h"
#include "platform.h"
#include "run_program.h"
#include "service.h"
#include "sim/sim_machine.h"
#include "test_support.h"

namespace {

constexpr std::size_t IMAGE_SIZE = 12176;          // the register image; the CRC dword follows
constexpr std::size_t FILE_SIZE = IMAGE_SIZE + 4;  // what a save of the chip writes
constexpr std::size_t VALUES_PER_CHANGE = 100;     // 1% of the values differ

// The seconds of the " -- Complete (N sec) --" line; 0 when there is none.
double reported_seconds(const std::string& output) {
  const auto at = output.find(" -- Complete (");
  double seconds = 0;
  if (at != std::string::npos) std::sscanf(output.c_str() + at, " -- Complete (%lf", &seconds);
  return seconds;
}

const char* SWITCH_BENCH = R"(
[machine]
access_ns = 1000
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x2620
bars = [ { size = 0x40000, address = 0xFD000000, type = "mem32" } ]
model = "switch"
command_us = 7
eeprom = { image = "eeprom.bin", size = 16384, write_cycle_us = 5000, persist = false }
)";

struct LoadRun {
  int exit_code = -1;
  std::string output;
  kvo::sim::SimCounters counters;
};

// One run of the program on a machine freshly built from `desc` (the EEPROM image is read
// anew and never written back, so every run starts alike).
LoadRun run_on_fresh_machine(const kvo::sim::MachineDescription& desc,
                             const std::vector<std::string>& args) {
  auto machine = kvo::sim::build_machine(desc);
  kvo::sim::SimMachine* sim = machine.get();
  kvo::platform::set_current_platform(std::move(machine));
  kvo::service::reset_service();
  kvo::test::CaptureConsole console;
  LoadRun run;
  run.exit_code = kvo::app::run_program(args, console);
  run.counters = sim->counters();
  run.output = console.output();
  kvo::platform::reset_current_platform();
  return run;
}

void report(benchmark::State& state, const LoadRun& run) {
  state.counters["platform_accesses"] = static_cast<double>(run.counters.accesses);
  state.counters["virtual_seconds"] = static_cast<double>(run.counters.virtual_ns) / 1e9;
  state.counters["reported_seconds"] = reported_seconds(run.output);
}

// Runs `args` once per iteration; false (the benchmark marked failed) when a load fails.
bool run_each_iteration(benchmark::State& state, const kvo::sim::MachineDescription& desc,
                        const std::vector<std::string>& args, LoadRun& last) {
  for (auto _ : state) {
    last = run_on_fresh_machine(desc, args);
    if (last.exit_code != 0) {
      state.SkipWithError(("the load failed: " + last.output).c_str());
      return false;
    }
  }
  return true;
}

std::optional<kvo::sim::MachineDescription> bench_machine(benchmark::State& state,
                                                          const kvo::test::TempDir& dir) {
  kvo::test::write_file(dir / "bench.toml", SWITCH_BENCH);
  auto loaded = kvo::sim::load_machine_file(dir / "bench.toml");
  if (!loaded.desc) state.SkipWithError(loaded.error.c_str());
  return loaded.desc;
}

void put_crc(std::vector<std::uint8_t>& eeprom) {
  const std::uint32_t crc = kvo::test::image_crc(eeprom, IMAGE_SIZE);
  for (std::size_t i = 0; i < 4; ++i)
    eeprom[IMAGE_SIZE + i] = static_cast<std::uint8_t>(crc >> 8 * i);
}

void BM_LoadLargestImage(benchmark::State& state) {
  kvo::test::TempDir dir;
  const auto desc = bench_machine(state, dir);
  if (!desc) return;
  kvo::test::write_bytes(dir / "image.bin", kvo::test::pattern_bytes(FILE_SIZE, 1));
  // A legacy file name may not begin with '/', so the load runs in the bench's folder.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  LoadRun last;
  const bool loaded =
      run_each_iteration(state, *desc, {"kvoeep", "-l", "image.bin", "-d", "1"}, last);
  std::filesystem::current_path(previous);
  if (loaded) report(state, last);
}
BENCHMARK(BM_LoadLargestImage)->Unit(benchmark::kMillisecond);

// The EEPROM holds a saved image (its CRC included) but for one value in a hundred, as after
// a load of a slightly different file; the file is that saved image. With --changed-only the
// row also gives the share of the full load's virtual and reported time it took.
void BM_LoadNearlyHeldImage(benchmark::State& state) {
  const bool changed_only = state.range(0) != 0;
  kvo::test::TempDir dir;
  const auto desc = bench_machine(state, dir);
  if (!desc) return;
  auto wanted = kvo::test::pattern_bytes(16384, 2);
  put_crc(wanted);
  auto held = wanted;
  for (std::size_t value = VALUES_PER_CHANGE / 2; value * 4 < IMAGE_SIZE;
       value += VALUES_PER_CHANGE) {
    held[value * 4 + 1] ^= 0x5A;
  }
  put_crc(held);
  kvo::test::write_bytes(dir / "eeprom.bin", held);
  kvo::test::write_bytes(dir / "image.bin",
                         kvo::test::register_file_from_eeprom(wanted, FILE_SIZE, 4));

  std::vector<std::string> args = {"kvoeep", "--load", (dir / "image.bin").string(), "-d", "1"};
  std::optional<LoadRun> full;
  if (changed_only) {
    full = run_on_fresh_machine(*desc, args);
    args.push_back("--changed-only");
  }
  LoadRun last;
  if (!run_each_iteration(state, *desc, args, last)) return;
  report(state, last);
  if (full && full->counters.virtual_ns != 0) {
    state.counters["share_of_full_virtual"] = static_cast<double>(last.counters.virtual_ns) /
                                              static_cast<double>(full->counters.virtual_ns);
    const double full_reported = reported_seconds(full->output);
    if (full_reported > 0) {
      state.counters["share_of_full_reported"] = reported_seconds(last.output) / full_reported;
    }
  }
}
BENCHMARK(BM_LoadNearlyHeldImage)
    ->ArgName("changed_only")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
