// SPDX-License-Identifier: MIT
// Helpers shared by the test programs: temporary folders, files, running the built binary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "build_paths.h"

namespace kvo::test {

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& text);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
[[nodiscard]] std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
[[nodiscard]] std::string read_text(const std::filesystem::path& path);

// Result of running the built kvoeep binary.
struct RunResult {
  int exit_code = -1;
  std::string output;  // standard output (and standard error appended after it)
};

// Runs the kvoeep binary with arguments, standard input text and extra environment
// variables (a value of std::nullopt removes the variable). OS, KVOEEP_MACHINE and
// KVOEEP_TRACE are removed unless given.
[[nodiscard]] RunResult run_kvoeep(
    const std::vector<std::string>& args, const std::string& input = "",
    const std::map<std::string, std::optional<std::string>>& env = {},
    const std::filesystem::path& working_dir = {});

// The same run with standard output and standard error kept apart.
struct SeparateRun {
  int exit_code = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};
[[nodiscard]] SeparateRun run_kvoeep_apart(
    const std::vector<std::string>& args,
    const std::map<std::string, std::optional<std::string>>& env = {},
    const std::filesystem::path& working_dir = {});

}  // namespace kvo::test
