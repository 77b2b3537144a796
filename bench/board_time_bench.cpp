// SPDX-License-Identifier: MIT
// One load per family that takes a file, on a copy of the bundled bench (examples/bench.toml):
// the time the program reports beside the board time the model gives, which is the same load
// with no part ever busy (every access, command and byte at its cost) plus one write cycle
// per value the load programs. Where the program prints no time (a whole-EEPROM load), the
// virtual time of the run stands in for it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bundled_bench.h"
#include "capture_console.h"
#include "eeprom_images.h"
#include "platform.h"
#include "run_program.h"
#include "service.h"
#include "sim/sim_machine.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct Run {
  int exit_code = 0;
  std::string output;
  kvo::sim::SimCounters counters;
};

struct Family {
  const char* device;  // the bench's device number
  std::uint16_t chip;  // its device ID
  std::size_t file_size;
  std::uint64_t cycles;             // write cycles the load waits out
  const char* page_size = nullptr;  // --page-size of the load; nullptr: none given
};

// On the bench: 0x4726 (Microwire, one cycle per 16-bit word), 0x2350 (SPI, one per page of
// 16 bytes, or with --page-size 2 one per 16-bit value), 0x2620 (controller, one per dword;
// the CRC update's own cycle runs on after the program has ended, as nothing waits for it).
const Family MICROWIRE{"1", 0x4726, 88, 44};
const Family SPI{"2", 0x2350, 516, 33};
const Family SPI_TWO_BYTES{"2", 0x2350, 516, 258, "2"};
const Family CONTROLLER{"3", 0x2620, 12180, 3045};

// The seconds of the " -- Complete (N sec) --" line; negative when there is none.
double reported_seconds(const std::string& output) {
  const auto at = output.find(" -- Complete (");
  double seconds = -1;
  if (at != std::string::npos) std::sscanf(output.c_str() + at, " -- Complete (%lf", &seconds);
  return seconds;
}

Run load(const kvo::sim::MachineDescription& desc, const Family& family) {
  auto machine = kvo::sim::build_machine(desc);
  kvo::sim::SimMachine* sim = machine.get();
  kvo::platform::set_current_platform(std::move(machine));
  kvo::service::reset_service();
  kvo::test::CaptureConsole console;
  Run run;
  std::vector<std::string> args{"kvoeep", "-l", "image.bin", "-d", family.device};
  if (family.page_size != nullptr) args.insert(args.end(), {"--page-size", family.page_size});
  run.exit_code = kvo::app::run_program(args, console);
  run.counters = sim->counters();
  run.output = console.output();
  kvo::platform::reset_current_platform();
  return run;
}

void BM_BenchLoad(benchmark::State& state, const Family& family) {
  kvo::test::TempDir dir;
  const auto previous = fs::current_path();
  auto desc = kvo::test::enter_bundled_bench(state, dir, previous);
  if (!desc) return;
  kvo::test::write_bytes(dir / "image.bin", kvo::test::pattern_bytes(family.file_size, 1));
  Run run;
  for (auto _ : state) {
    run = load(*desc, family);
    if (run.exit_code != 0) break;
  }
  // The board time: no part busy, then the write cycles on top.
  kvo::sim::MachineDescription idle = *desc;
  std::uint64_t cycle_us = 0;
  for (auto& device : idle.devices) {
    if (!device.eeprom) continue;
    if (device.device == family.chip) cycle_us = device.eeprom->write_cycle_us;
    device.eeprom->write_cycle_us = 0;
  }
  const Run quick = load(idle, family);
  fs::current_path(previous);
  if (run.exit_code != 0 || quick.exit_code != 0) {
    state.SkipWithError(("the load failed: " + run.output + quick.output).c_str());
    return;
  }
  const double board = static_cast<double>(quick.counters.virtual_ns) / 1e9 +
                       static_cast<double>(family.cycles * cycle_us) / 1e6;
  const double printed = reported_seconds(run.output);
  const double virtual_seconds = static_cast<double>(run.counters.virtual_ns) / 1e9;
  const double reported = printed >= 0 ? printed : virtual_seconds;
  state.counters["platform_accesses"] = static_cast<double>(run.counters.accesses);
  state.counters["reported_s"] = reported;
  state.counters["virtual_s"] = virtual_seconds;
  state.counters["board_s"] = board;
  state.counters["reported_per_board"] = reported / board;
}
// A family's bench image, saved and loaded again, at the bench's access cost and at none:
// wall time of each load and their ratio, measured in one run. However little an access
// costs, the waits end by the parts' own time, so the load at no cost is not slower.
void BM_LoadAtNoAccessCost(benchmark::State& state, const Family& family) {
  kvo::test::TempDir dir;
  const auto previous = fs::current_path();
  auto desc = kvo::test::enter_bundled_bench(state, dir, previous);
  if (!desc) return;
  kvo::sim::MachineDescription free_access = *desc;
  free_access.access_ns = 0;
  free_access.config_access_ns = free_access.io_access_ns = free_access.memory_access_ns = 0;
  const auto timed_load = [&family](const kvo::sim::MachineDescription& desc, Run& run) {
    const auto start = std::chrono::steady_clock::now();
    run = load(desc, family);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  Run save_run;
  {
    auto machine = kvo::sim::build_machine(*desc);
    kvo::platform::set_current_platform(std::move(machine));
    kvo::service::reset_service();
    kvo::test::CaptureConsole console;
    save_run.exit_code =
        kvo::app::run_program({"kvoeep", "-s", "image.bin", "-d", family.device}, console);
    kvo::platform::reset_current_platform();
  }
  double at_cost = 0;
  double at_none = 0;
  Run costly;
  Run free;
  for (auto _ : state) {
    at_cost = timed_load(*desc, costly);
    at_none = timed_load(free_access, free);
    if (costly.exit_code != 0 || free.exit_code != 0) break;
  }
  fs::current_path(previous);
  if (save_run.exit_code != 0 || costly.exit_code != 0 || free.exit_code != 0) {
    state.SkipWithError(("a transfer failed: " + costly.output + free.output).c_str());
    return;
  }
  state.counters["wall_s_at_cost"] = at_cost;
  state.counters["wall_s_at_none"] = at_none;
  state.counters["none_per_cost"] = at_none / at_cost;
  state.counters["accesses_at_cost"] = static_cast<double>(costly.counters.accesses);
  state.counters["accesses_at_none"] = static_cast<double>(free.counters.accesses);
  state.counters["reported_s_at_cost"] = reported_seconds(costly.output);
  state.counters["reported_s_at_none"] = reported_seconds(free.output);
}
BENCHMARK_CAPTURE(BM_LoadAtNoAccessCost, microwire_4726, MICROWIRE)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LoadAtNoAccessCost, spi_2350, SPI)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LoadAtNoAccessCost, controller_2620, CONTROLLER)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// `kvoeep --list` on a machine of 40 SPI bridges, each with a 16 MiB part the bench holds in
// memory (no image file): the resident memory of the run, which holds none of the parts.
void BM_ListOfLargeMemoryOnlyParts(benchmark::State& state) {
  kvo::test::TempDir dir;
  std::string text = "[machine]\n";
  for (int bus = 1; bus <= 40; ++bus) {
    char device[256];
    std::snprintf(device, sizeof device,
                  "[[device]]\nlocation = \"%02x:00.0\"\nvendor = 0x2C6F\ndevice = 0x2350\n"
                  "revision = 0x21\nheader_type = 1\nmodel = \"pcie-bridge\"\n"
                  "eeprom = { size = 16777216, address_bytes = 3 }\n",
                  bus);
    text += device;
  }
  kvo::test::write_file(dir / "forty.toml", text);
  long max_rss_kb = 0;
  int status = 0;
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) {
      setenv("KVOEEP_MACHINE", (dir / "forty.toml").c_str(), 1);
      if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
      execl(KVOEEP_BINARY, "kvoeep", "--list", static_cast<char*>(nullptr));
      _exit(127);
    }
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) break;
    max_rss_kb = usage.ru_maxrss;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError("kvoeep --list failed");
    return;
  }
  state.counters["max_rss_mb"] = static_cast<double>(max_rss_kb) / 1024;
}
BENCHMARK(BM_ListOfLargeMemoryOnlyParts)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_CAPTURE(BM_BenchLoad, microwire_4726_88_bytes, MICROWIRE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BenchLoad, spi_2350_516_bytes, SPI)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BenchLoad, spi_2350_516_bytes_page_size_2, SPI_TWO_BYTES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BenchLoad, controller_2620_12180_bytes, CONTROLLER)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
