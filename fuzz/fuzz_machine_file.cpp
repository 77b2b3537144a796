// SPDX-License-Identifier: MIT
// Fuzz target: the machine-file loader and the machine it builds, on any text.
#include <stdexcept>

#include "fuzz_support.h"
#include "sim/sim_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& folder = kvo::fuzz::private_bench();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kvo::sim::LoadResult loaded = kvo::sim::load_machine_text(text, "fuzz.toml", folder);
  if (!loaded.desc) return 0;
  try {
    auto machine = kvo::sim::build_machine(*loaded.desc);
    std::uint32_t value = 0;
    (void)machine->bios_read_config_dword(0, 0, 0, value);
  } catch (const std::runtime_error&) {
    // A machine that cannot be built is reported as a reason; that is fine.
  }
  return 0;
}
