// SPDX-License-Identifier: MIT
// Program entry: picks the platform from the environment and runs the program.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "console.h"
#include "exit_codes.h"
#include "interrupts.h"
#include "linux/linux_platform.h"
#include "long_options.h"
#include "memory_reserve.h"
#include "platform.h"
#include "process_start.h"
#include "run_program.h"
#include "sim/sim_machine.h"

namespace {

// KVOEEP_MACHINE names a machine file: the simulated machine; unset: the real one.
std::unique_ptr<kvo::platform::Platform> platform_from_environment() {
  std::unique_ptr<kvo::platform::Platform> machine;
  if (const char* file = std::getenv("KVOEEP_MACHINE"); file != nullptr && *file != 0) {
    machine = kvo::sim::make_machine_file_platform(file);
  } else {
    machine = kvo::platform::make_linux_platform();
  }
  if (const char* trace = std::getenv("KVOEEP_TRACE"); trace != nullptr && *trace != 0) {
    machine = kvo::platform::make_tracing_platform(std::move(machine), trace);
  }
  return machine;
}

}  // namespace

// The run itself reports running out of memory; this guard covers what comes before and after.
int main(int argc, char** argv) try {
  // Nothing is allocated before the reserve: the first allocation may be one too many.
  if (!kvo::app::hold_memory_reserve(
          std::any_of(argv + std::min(argc, 1), argv + argc, kvo::app::names_json))) {
    return kvo::app::EXIT_EEPROM_FAILED;
  }
  bool output_closed = false;
  if (!kvo::app::prepare_process(output_closed)) return kvo::app::EXIT_COMMAND_LINE_ERROR;
  kvo::app::install_interrupt_handlers();
  kvo::platform::set_current_platform(platform_from_environment());
  std::vector<std::string> args(argv, argv + argc);
  kvo::app::StdConsole console(output_closed);
  const int code = kvo::app::run_program(args, console);
  kvo::platform::reset_current_platform();  // writes back what the machine holds
  kvo::app::release_interrupts();
  return code;
} catch (const std::bad_alloc&) {
  kvo::app::write_out_of_memory();
  return kvo::app::EXIT_EEPROM_FAILED;
}
