// SPDX-License-Identifier: MIT
// The simulated bench's own files are a run's inputs, never its outputs.
#include "bench_files.h"

#include <vector>

#include "file_identity.h"
#include "platform.h"
#include "printable_text.h"

namespace kvo::app {
namespace {

// "the machine file "bench.toml"", "the EEPROM image "images/u5.bin"".
std::string own_file_name(const std::vector<std::string>& own, std::size_t index) {
  return std::string(index == 0 ? "the machine file \"" : "the EEPROM image \"") +
         platform::printable(own[index]) + "\"";
}

std::optional<std::string> same_as_own(const std::string& what, const std::string& output,
                                       const std::vector<std::string>& own) {
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (platform::same_file(output, own[i])) {
      return "ERROR: " + what + " \"" + platform::printable(output) + "\" is the same file as " +
             own_file_name(own, i);
    }
  }
  return std::nullopt;
}

// A capture writes only into a new or empty folder: a bench file that lies there would be
// written over, or made, by the capture.
std::optional<std::string> capture_onto_own(const std::string& folder,
                                            const std::vector<std::string>& own) {
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (platform::within_folder(own[i], folder)) {
      return "ERROR: Capture folder \"" + platform::printable(folder) + "\" would hold " +
             own_file_name(own, i);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> output_onto_bench(const ProgramOptions& options) {
  const std::vector<std::string> own = platform::current_platform().own_files();
  if (own.empty()) return std::nullopt;
  if (options.operation == Operation::save) {
    if (auto refusal = same_as_own("Save file", options.file_name, own)) return refusal;
  }
  if (options.operation == Operation::load && !options.backup_file.empty()) {
    if (auto refusal = same_as_own("Backup file", options.backup_file, own)) return refusal;
  }
  if (options.operation == Operation::capture && !options.capture_dir.empty()) {
    return capture_onto_own(options.capture_dir, own);
  }
  return std::nullopt;
}

}  // namespace kvo::app
