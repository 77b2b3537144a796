// Fuzz target: loading any image file into a chip of each family on the simulated bench.
#include <fstream>

#include "fuzz_support.h"
#include "platform.h"
#include "run_program.h"
#include "service.h"
#include "sim/sim_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& folder = kvo::fuzz::private_bench();
  if (size == 0) return 0;
  // The first byte picks the device of the bench: 1 to 4.
  const std::string device = std::to_string(1 + data[0] % 4);
  {
    std::ofstream out(folder / "fuzz-image.bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  auto loaded = kvo::sim::load_machine_file(folder / "bench.toml");
  if (!loaded.spec) std::abort();
  for (auto& d : loaded.spec->devices) {
    if (d.eeprom) d.eeprom->persist = false;  // every run starts from the same images
  }
  kvo::platform::set_current_platform(kvo::sim::build_machine(*loaded.spec));
  kvo::service::reset_service();
  kvo::fuzz::QuietConsole console;
  (void)kvo::app::run_program({"kvoeep", "-l", "fuzz-image.bin", "-d", device}, console);
  kvo::service::reset_service();
  kvo::platform::reset_current_platform();
  return 0;
}
