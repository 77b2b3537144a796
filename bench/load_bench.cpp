// A full load (write, verify, CRC) of the largest register image, 12180 bytes on chip 0x2620,
// on the simulated machine: wall time per load, platform accesses, the virtual time and the
// time the program reported. The program's own console text stays out of the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "eeprom_images.h"
#include "platform.h"
#include "run_program.h"
#include "service.h"
#include "sim/sim_machine.h"
#include "test_support.h"

namespace {

class SilentConsole final : public kvo::app::Console {
 public:
  void write(std::string_view text) override { last_.append(text); }
  std::optional<std::string> read_line() override { return std::nullopt; }
  std::string last_;
};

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
eeprom = { image = "eeprom.bin", size = 16384, persist = false }
)";

void BM_LoadLargestImage(benchmark::State& state) {
  kvo::test::TempDir dir;
  kvo::test::write_file(dir / "bench.toml", SWITCH_BENCH);
  kvo::test::write_bytes(dir / "image.bin", kvo::test::pattern_bytes(12180, 1));
  // A file name may not begin with '/', so the load runs in the bench's folder.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string image = "image.bin";
  auto loaded = kvo::sim::load_machine_file(dir / "bench.toml");
  if (!loaded.desc) {
    state.SkipWithError(loaded.error.c_str());
    return;
  }
  kvo::sim::SimCounters counters;
  std::string timing;
  for (auto _ : state) {
    auto machine = kvo::sim::build_machine(*loaded.desc);
    kvo::sim::SimMachine* sim = machine.get();
    kvo::platform::set_current_platform(std::move(machine));
    kvo::service::reset_service();
    SilentConsole console;
    const int code = kvo::app::run_program({"kvoeep", "-l", image, "-d", "1"}, console);
    counters = sim->counters();
    timing = console.last_;
    kvo::platform::reset_current_platform();
    if (code != 0) {
      state.SkipWithError(("the load failed: " + timing).c_str());
      break;
    }
  }
  std::filesystem::current_path(previous);
  state.counters["platform_accesses"] = static_cast<double>(counters.accesses);
  state.counters["virtual_seconds"] = static_cast<double>(counters.virtual_ns) / 1e9;
  state.counters["reported_seconds"] = reported_seconds(timing);
}
BENCHMARK(BM_LoadLargestImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
