// SPDX-License-Identifier: MIT
// Runs the capture in-process on a platform the test gives, optionally traced.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "capture_console.h"
#include "kvo_library.h"
#include "machine_capture.h"
#include "platform.h"

namespace kvo::test {

// Installs the given platform as the current one, runs the capture on it and hands back the exit
// code with the console text.
struct CaptureRun {
  int exit_code = -1;
  std::string output;
};

inline CaptureRun capture_with(std::unique_ptr<platform::Platform> machine,
                               const std::filesystem::path& dir,
                               const std::filesystem::path& trace = {}) {
  // Wrapped before it is installed, so the capture reaches the machine through the tracer.
  if (!trace.empty()) machine = platform::make_tracing_platform(std::move(machine), trace);
  platform::set_current_platform(std::move(machine));
  CaptureConsole console;
  CaptureRun run;
  run.exit_code = app::run_capture(dir.string(), console);
  run.output = console.output();
  // Must precede the reset, so that the exit routines still find this machine installed.
  run_exit_routines();
  platform::reset_current_platform();
  return run;
}

}  // namespace kvo::test
