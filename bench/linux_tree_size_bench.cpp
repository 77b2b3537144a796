// SPDX-License-Identifier: MIT
// --list and a save on the Linux backend over fake sysfs trees of 3 and of 5000 functions,
// with the chip (a switch whose EEPROM controller answers from a plain file) behind all of them:
// the cost of the scan and of the device search per tree.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture_console.h"
#include "linux/linux_platform.h"
#include "platform.h"
#include "run_program.h"
#include "service.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t CONFIG_BYTES = 256;
constexpr std::uint32_t MULTI_FUNCTION_HEADER = 0x00800000;  // header type bit 7 in dword 0x0C
constexpr std::uint64_t CHIP_BAR = 0xFE000000;
constexpr std::uint32_t CHIP_IDS = 0x26142C6F;  // a switch whose EEPROM controller sits in BAR 0
constexpr std::uint64_t CHIP_BAR_SIZE = 0x40000;
constexpr std::uint8_t IDLE_FILL = 0x01;  // controller status: EEPROM present, not busy
constexpr unsigned FUNCTIONS_PER_BUS = 256;

void put_dword(std::vector<std::uint8_t>& config, std::size_t at, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) config[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void add_function(const fs::path& devices, unsigned bus, unsigned devfn, std::uint32_t ids,
                  std::uint32_t header) {
  char name[32];
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", bus, devfn >> 3, devfn & 7);
  fs::create_directories(devices / name);
  std::vector<std::uint8_t> config(CONFIG_BYTES, 0);
  put_dword(config, 0x00, ids);
  put_dword(config, 0x04, 0x6);  // memory decoding on
  put_dword(config, 0x0C, header);
  if (ids == CHIP_IDS) put_dword(config, 0x10, static_cast<std::uint32_t>(CHIP_BAR));
  kvo::test::write_bytes(devices / name / "config", config);
}

// `functions` in all: ordinary ones on buses 0, 1, ... (eight to a slot), the chip last.
struct FakeTree {
  explicit FakeTree(unsigned functions) {
    const fs::path devices = dir.path() / "bus/pci/devices";
    fs::create_directories(dir.path() / "firmware/acpi/tables");
    unsigned placed = 0;
    for (; placed + 1 < functions; ++placed) {
      const unsigned devfn = placed % FUNCTIONS_PER_BUS;
      add_function(devices, placed / FUNCTIONS_PER_BUS, devfn, 0x10008086 + (placed << 16),
                   devfn % 8 == 0 ? MULTI_FUNCTION_HEADER : 0);
    }
    const unsigned chip_bus = placed / FUNCTIONS_PER_BUS + 1;
    add_function(devices, chip_bus, 0, CHIP_IDS, 0);
    char chip[32];
    std::snprintf(chip, sizeof chip, "0000:%02x:00.0", chip_bus);
    char line[80];
    std::snprintf(line, sizeof line, "0x%016" PRIx64 " 0x%016" PRIx64 " 0x0000000000040200\n",
                  CHIP_BAR, CHIP_BAR + CHIP_BAR_SIZE - 1);
    std::string listing = line;
    for (int i = 1; i < 6; ++i) listing += "0x0 0x0 0x0\n";
    kvo::test::write_file(devices / chip / "resource", listing);
    registers = devices / chip / "resource0";
    reset_registers();
  }
  // The controller idle again, as before the first run.
  void reset_registers() const {
    kvo::test::write_bytes(registers, std::vector<std::uint8_t>(CHIP_BAR_SIZE, IDLE_FILL));
  }
  kvo::test::TempDir dir;
  fs::path registers;
};

// The exit code; `output` gets what the run printed.
int run_on(const FakeTree& tree, const std::vector<std::string>& args, std::string& output) {
  kvo::platform::LinuxOptions options;
  options.dev_mem = fs::path{};
  options.ports = false;
  options.root = true;
  kvo::platform::set_current_platform(kvo::platform::make_linux_platform(tree.dir.path(), options));
  kvo::test::CaptureConsole console;
  const fs::path previous = fs::current_path();
  fs::current_path(tree.dir.path());
  const int code = kvo::app::run_program(args, console);
  output = console.output();
  fs::current_path(previous);
  kvo::platform::reset_current_platform();
  kvo::service::reset_service();
  return code;
}

void run_bench(benchmark::State& state, const std::vector<std::string>& args) {
  const FakeTree tree(static_cast<unsigned>(state.range(0)));
  std::string output;
  for (auto _ : state) {
    state.PauseTiming();
    tree.reset_registers();
    state.ResumeTiming();
    if (run_on(tree, args, output) != 0) return state.SkipWithError(output.c_str());
  }
  state.counters["functions"] = static_cast<double>(state.range(0));
}

void BM_List(benchmark::State& state) {
  run_bench(state, {"kvoeep", "--list"});
}
BENCHMARK(BM_List)->Arg(3)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  run_bench(state, {"kvoeep", "-s", "out.bin", "-d", "1"});
}
BENCHMARK(BM_Save)->Arg(3)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
