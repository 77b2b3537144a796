// SPDX-License-Identifier: MIT
// The bundled bench (examples/bench.toml and its images), copied into a benchmark's scratch
// folder so that the runs leave the sources alone.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>

#include "sim/sim_machine.h"
#include "test_support.h"

namespace kvo::test {

// The bench's file and images, copied into `dir`.
inline bool copy_bundled_bench(const std::filesystem::path& dir) {
  const std::filesystem::path examples = std::filesystem::path(KVO_SOURCE_DIR) / "examples";
  std::error_code error;
  std::filesystem::copy(
      examples, dir,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
      error);
  return !error;
}

// The bench copied into `dir` and loaded, with the working folder there (a file name may not
// begin with '/', so the runs take place in the bench's folder); nothing, the benchmark marked
// failed and the folder as it was, when that fails.
inline std::optional<sim::MachineDescription> enter_bundled_bench(
    benchmark::State& state, const TempDir& dir, const std::filesystem::path& previous) {
  if (!copy_bundled_bench(dir.path())) {
    state.SkipWithError("examples/ could not be copied");
    return std::nullopt;
  }
  std::filesystem::current_path(dir.path());
  auto loaded = sim::load_machine_file(dir / "bench.toml");
  if (!loaded.desc) {
    std::filesystem::current_path(previous);
    state.SkipWithError(loaded.error.c_str());
  }
  return loaded.desc;
}

}  // namespace kvo::test
