// The simulated machine: a Platform built from a machine file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "machine_spec.h"
#include "platform.h"

namespace kvo::sim {

// Parses a machine file. On failure `error` holds one line "<file>:<line>:<column>: <reason>"
// (or "<reason>" when there is no position, e.g. the file cannot be opened).
struct LoadResult {
  std::optional<MachineSpec> spec;
  std::string error;
};
[[nodiscard]] LoadResult load_machine_file(const std::filesystem::path& path);
// The same from text; relative paths are relative to `base_dir`, errors name `source_name`.
[[nodiscard]] LoadResult load_machine_text(std::string_view text, const std::string& source_name,
                                           const std::filesystem::path& base_dir);

class SimMachine;
// Builds the machine; throws std::runtime_error with a reason a user can act on.
[[nodiscard]] std::unique_ptr<SimMachine> build_machine(const MachineSpec& spec);

// The platform `main` uses for KVOEEP_MACHINE: reads the file when first needed; when it
// cannot, warnings() carries `ERROR: Machine file "<path>": <reason>` once and the machine
// has no devices.
[[nodiscard]] std::unique_ptr<platform::Platform> make_machine_file_platform(
    const std::string& path);

// Statistics a benchmark or test may read off a simulated machine.
struct SimCounters {
  std::uint64_t accesses = 0;      // config, port and memory accesses
  std::uint64_t virtual_ns = 0;    // the virtual clock
};

}  // namespace kvo::sim
