// SPDX-License-Identifier: MIT
// Finding the project's linux-sandbox, which runs the built program on a fake sysfs tree in a
// private mount namespace, and saying why it cannot run where it cannot.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "test_support.h"

namespace kvo::test {

struct SandboxTool {
  std::optional<std::filesystem::path> path;  // nothing: the sandbox cannot run here
  std::string why_not;                        // the skip reason then
};

// $KVOEEP_LINUX_SANDBOX, else scripts/linux-sandbox of the source tree; only where it can
// make its mount namespace (root rights, a kernel and container that allow it), which one
// empty run finds out.
inline SandboxTool find_linux_sandbox() {
  if (geteuid() != 0) return {std::nullopt, "needs root: linux-sandbox makes a mount namespace"};
  const char* given = std::getenv("KVOEEP_LINUX_SANDBOX");
  const std::filesystem::path tool =
      given != nullptr && *given != 0
          ? std::filesystem::path(given)
          : std::filesystem::path(KVO_SOURCE_DIR) / "scripts/linux-sandbox";
  if (!std::filesystem::exists(tool)) return {std::nullopt, tool.string() + " is missing"};
  const TempDir empty;
  std::string probe = "'";  // appended: g++ 12 at -O3 warns falsely on "'" + string
  probe.append(tool.string()).append("' '").append(empty.path().string());
  probe.append("' -- true 2>&1 | grep -q 'blocks written into the stand-in'");
  if (std::system(probe.c_str()) != 0) {
    return {std::nullopt, "linux-sandbox cannot make its mount namespace here"};
  }
  return {tool, ""};
}

inline const SandboxTool& linux_sandbox() {
  static const SandboxTool tool = find_linux_sandbox();
  return tool;
}

// What a shell command that runs the program through the sandbox gave.
struct SandboxRun {
  int exit_code = -1;
  std::string output;
  std::string trace;         // what the run left at the trace path, if anything
  long blocks_written = -1;  // 512-byte blocks the run wrote into the stand-in /dev/mem
};

// Runs `command` (which sends its standard error to its output) and reads the sandbox's count
// of blocks written and the trace the run left at `trace`.
inline SandboxRun run_sandbox_command(const std::string& command,
                                      const std::filesystem::path& trace) {
  SandboxRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    run.output.append(chunk, got);
  }
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::smatch blocks;
  if (std::regex_search(run.output, blocks,
                        std::regex("linux-sandbox: blocks written into the stand-in /dev/mem: "
                                   "([0-9]+)"))) {
    run.blocks_written = std::stol(blocks[1]);
  }
  if (std::filesystem::exists(trace)) run.trace = read_text(trace);
  return run;
}

}  // namespace kvo::test
