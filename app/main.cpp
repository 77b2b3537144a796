// Program entry: picks the platform from the environment and runs the program.
#include <cstdlib>
#include <string>
#include <vector>

#include "console.h"
#include "platform.h"
#include "run_program.h"

namespace {

std::unique_ptr<kvo::platform::Platform> platform_from_environment() {
  std::unique_ptr<kvo::platform::Platform> machine = kvo::platform::make_empty_platform();
  if (const char* trace = std::getenv("KVOEEP_TRACE"); trace != nullptr && *trace != 0) {
    machine = kvo::platform::make_tracing_platform(std::move(machine), trace);
  }
  return machine;
}

}  // namespace

int main(int argc, char** argv) {
  kvo::platform::set_current_platform(platform_from_environment());
  std::vector<std::string> args(argv, argv + argc);
  kvo::app::StdConsole console;
  const int code = kvo::app::run_program(args, console);
  kvo::platform::reset_current_platform();
  return code;
}
