// SPDX-License-Identifier: MIT
// Memory held back at start so that running out of memory is said, not an abort.
#include "memory_reserve.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "exit_codes.h"
#include "json_result.h"

namespace kvo::app {
namespace {

// Enough for the exception object, the unwinding and the last lines of a run.
constexpr std::size_t RESERVE_BYTES = 64 * 1024;

constexpr char OUT_OF_MEMORY[] = "ERROR: Out of memory\n  -- KvoEep halted (error 05) --\n";

void* reserve = nullptr;   // released by the first failed allocation
bool json_result = false;  // the run's standard output is its JSON result alone

[[noreturn]] void end_out_of_memory() {
  write_out_of_memory();
  _exit(EXIT_EEPROM_FAILED);
}

// The allocation-failure handler: without it, a bad_alloc whose own exception object cannot be
// allocated ends the process in std::terminate.
void on_allocation_failure() {
  if (reserve == nullptr) end_out_of_memory();
  std::free(reserve);
  reserve = nullptr;
  throw std::bad_alloc();
}

}  // namespace

void write_out_of_memory() {
  if (!json_result) {
    (void)!write(STDOUT_FILENO, OUT_OF_MEMORY, sizeof OUT_OF_MEMORY - 1);
    return;
  }
  (void)!write(STDERR_FILENO, OUT_OF_MEMORY, sizeof OUT_OF_MEMORY - 1);
  (void)!write(STDOUT_FILENO, OUT_OF_MEMORY_RESULT, sizeof OUT_OF_MEMORY_RESULT - 1);
}

bool hold_memory_reserve(bool json) {
  json_result = json;
  reserve = std::malloc(RESERVE_BYTES);
  if (reserve == nullptr) {
    write_out_of_memory();
    return false;
  }
  std::set_new_handler(on_allocation_failure);
  return true;
}

}  // namespace kvo::app
