// SPDX-License-Identifier: MIT
// Fuzz target: the whole program on the simulated bench, with any arguments and prompt input;
// every file a run names lies in the private folder, and the bench's parts write fast.
#include "fuzz_support.h"
#include "platform.h"
#include "run_program.h"
#include "service.h"
#include "sim/sim_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments up to the first 0xFF byte, the operator's input lines after it.
  std::size_t split = 0;
  while (split < size && data[split] != 0xFF) ++split;
  std::vector<std::string> args = kvo::fuzz::split_at_zeros(data, split, 12);
  args.insert(args.begin(), "kvoeep");
  kvo::fuzz::keep_inside_private_folder(args);
  if (!kvo::fuzz::names_only_private_paths(args)) return 0;  // a form the rewrite missed
  std::deque<std::string> input;
  for (auto& line : kvo::fuzz::split_at_zeros(data + std::min(size, split + 1),
                                              size - std::min(size, split + 1), 8)) {
    input.push_back(line);
  }
  kvo::platform::set_current_platform(
      kvo::sim::make_machine_file_platform(kvo::fuzz::fast_private_bench().string()));
  kvo::service::reset_service();
  kvo::fuzz::QuietConsole console(input);
  (void)kvo::app::run_program(args, console);
  kvo::service::reset_service();
  kvo::platform::reset_current_platform();
  return 0;
}
