// SPDX-License-Identifier: MIT
// Fuzz target: the command-line parser on any arguments.
#include "fuzz_support.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = kvo::fuzz::split_at_zeros(data, size, 24);
  args.insert(args.begin(), "kvoeep");
  kvo::app::ProgramOptions options;
  kvo::fuzz::QuietConsole console;
  (void)kvo::app::parse_options(args, options, console);
  return 0;
}
