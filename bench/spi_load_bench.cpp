// SPDX-License-Identifier: MIT
// A 516-byte whole-EEPROM load on the bundled bench's 0x2350 (a 25xx part with 16-byte pages),
// at the default page and at --page-size 2: the write cycles it runs (write commands counted
// in its trace), the board time it takes (the virtual time of the run, write cycles
// included), and the board time of a --verify of the same file, which reads every value
// the way the load's last pass does.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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
  double board_s = 0;
  std::size_t write_commands = 0;
};

// The SPI link's commands, read from the trace's writes of the control register through the
// window data register: the first byte sent after an end is the command; 0x02 is a write.
std::size_t write_commands_in(const fs::path& trace) {
  std::ifstream in(trace);
  const std::string data_write = "cfg W 03:00.0 0x088 <- 0x";
  std::string line;
  std::size_t count = 0;
  bool command_next = true;
  while (std::getline(in, line)) {
    if (line.rfind(data_write, 0) != 0) continue;
    const std::uint32_t value = std::stoul(line.substr(data_write.size()), nullptr, 16);
    if (value == 0) {
      command_next = true;
      continue;
    }
    if ((value & 0xFFFFFF00u) != 0x00050000u) continue;
    if (command_next && (value & 0xFF) == 0x02) ++count;
    command_next = false;
  }
  return count;
}

Run run(const kvo::sim::MachineDescription& desc, const std::vector<std::string>& args,
        const fs::path& trace) {
  auto machine = kvo::sim::build_machine(desc);
  kvo::sim::SimMachine* sim = machine.get();
  kvo::platform::set_current_platform(
      kvo::platform::make_tracing_platform(std::move(machine), trace.string()));
  kvo::service::reset_service();
  kvo::test::CaptureConsole console;
  Run result;
  result.exit_code = kvo::app::run_program(args, console);
  result.board_s = static_cast<double>(sim->counters().virtual_ns) / 1e9;
  kvo::platform::reset_current_platform();
  result.output = console.output();
  result.write_commands = write_commands_in(trace);
  return result;
}

void BM_SpiLoad516(benchmark::State& state, const char* page_size) {
  kvo::test::TempDir dir;
  const auto previous = fs::current_path();
  const auto desc = kvo::test::enter_bundled_bench(state, dir, previous);
  if (!desc) return;
  kvo::test::write_bytes(dir / "image.bin", kvo::test::pattern_bytes(516, 1));
  std::vector<std::string> load_args{"kvoeep", "-l", "image.bin", "-d", "2"};
  if (page_size != nullptr) load_args.insert(load_args.end(), {"--page-size", page_size});
  Run load;
  Run verify;
  for (auto _ : state) {
    load = run(*desc, load_args, dir / "load.trace");
    verify = run(*desc, {"kvoeep", "--verify", "image.bin", "-d", "2"}, dir / "verify.trace");
    if (load.exit_code != 0 || verify.exit_code != 0) break;
  }
  fs::current_path(previous);
  if (load.exit_code != 0 || verify.exit_code != 0) {
    state.SkipWithError(("a run failed: " + load.output + verify.output).c_str());
    return;
  }
  state.counters["write_cycles"] = static_cast<double>(load.write_commands);
  state.counters["load_board_s"] = load.board_s;
  state.counters["verify_board_s"] = verify.board_s;
}
BENCHMARK_CAPTURE(BM_SpiLoad516, default_page, nullptr)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SpiLoad516, page_size_2, "2")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
