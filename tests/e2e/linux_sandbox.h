// SPDX-License-Identifier: MIT
// Finding the project's linux-sandbox, which runs the built program on a fake sysfs tree in a
// private mount namespace, and saying why it cannot run where it cannot.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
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

}  // namespace kvo::test
