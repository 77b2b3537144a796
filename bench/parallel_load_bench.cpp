// SPDX-License-Identifier: MIT
// Four loads on four chips of one bench, started together, against one load alone: the wall
// time of each, and their ratio. The bench keeps a board's pace (real_time = true), so a load
// lasts what the parts take (a 5 ms write cycle for each of the 44 words of a 0x4726 image)
// and the ratio shows whether the runs wait for one another.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "eeprom_images.h"
#include "test_support.h"

extern char** environ;

namespace {

constexpr int CHIPS = 4;
constexpr std::size_t IMAGE_BYTES = 88;    // the register image of chip 0x4726
constexpr std::size_t EEPROM_BYTES = 512;  // its 93C66

// Four local-bus chips at 02:00.0 to 05:00.0, each with its own image.
void write_bench(const kvo::test::TempDir& dir) {
  std::string text = "[machine]\nreal_time = true\n";
  for (int chip = 0; chip < CHIPS; ++chip) {
    const std::string n = std::to_string(chip + 2);
    text += "[[device]]\nlocation = \"0" + n +
            ":00.0\"\nvendor = 0x2C6F\ndevice = 0x4726\n"
            "bars = [ { size = 0x200, address = 0xFE00" +
            n + "000, type = \"mem32\" } ]\nmodel = \"local-bus\"\neeprom = { image = \"chip-" + n +
            ".bin\", size = 512 }\n";
  }
  kvo::test::write_file(dir / "bench.toml", text);
  kvo::test::write_bytes(dir / "image.bin", kvo::test::pattern_bytes(IMAGE_BYTES, 1));
}

// Every chip's EEPROM as it was before the first load, so that each load writes alike.
void reset_images(const kvo::test::TempDir& dir) {
  for (int chip = 0; chip < CHIPS; ++chip) {
    kvo::test::write_bytes(dir / ("chip-" + std::to_string(chip + 2) + ".bin"),
                           kvo::test::pattern_bytes(EEPROM_BYTES, 2));
  }
}

// Starts `kvoeep --load image.bin --device 0N:00.0` with its output thrown away.
pid_t start_load(const kvo::test::TempDir& dir, int chip) {
  const std::string machine = "KVOEEP_MACHINE=" + (dir / "bench.toml").string();
  std::vector<std::string> env{machine};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("KVOEEP_") && !entry.starts_with("OS=")) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = KVOEEP_BINARY;
  std::string load = "--load";
  std::string image = (dir / "image.bin").string();
  std::string option = "--device";
  std::string address = "0" + std::to_string(chip + 2) + ":00.0";
  char* argv[] = {program.data(), load.data(),    image.data(),
                  option.data(),  address.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Starts `count` loads together and waits for them: the wall time, and how many failed.
double run_loads(const kvo::test::TempDir& dir, int count, int& failed) {
  reset_images(dir);
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> runs;
  for (int chip = 0; chip < count; ++chip) runs.push_back(start_load(dir, chip));
  for (const pid_t pid : runs) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FourChipsOfOneBenchTogether(benchmark::State& state) {
  kvo::test::TempDir dir;
  write_bench(dir);
  double one_total = 0;
  double four_total = 0;
  int failed = 0;
  for (auto _ : state) {
    one_total += run_loads(dir, 1, failed);
    const double four = run_loads(dir, CHIPS, failed);
    four_total += four;
    state.SetIterationTime(four);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["one_load_s"] = one_total / iterations;
  state.counters["four_loads_s"] = four_total / iterations;
  state.counters["ratio"] = four_total / one_total;
  state.counters["failed_runs"] = failed;
}
BENCHMARK(BM_FourChipsOfOneBenchTogether)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
