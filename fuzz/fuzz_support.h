// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz targets: a silent console and a private copy of the bench.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "console.h"

namespace kvo::fuzz {

class QuietConsole final : public app::Console {
 public:
  explicit QuietConsole(std::deque<std::string> input = {}) : input_(std::move(input)) {}
  void write(std::string_view) override {}
  std::optional<std::string> read_line() override {
    if (input_.empty()) return std::nullopt;
    std::string line = input_.front();
    input_.pop_front();
    return line;
  }

 private:
  std::deque<std::string> input_;
};

// Splits the input at zero bytes into at most `limit` pieces.
std::vector<std::string> split_at_zeros(const std::uint8_t* data, std::size_t size,
                                        std::size_t limit);

// A folder of the process's own holding a copy of examples/, as an absolute path, removed
// when the process exits. The working folder stays where libFuzzer was started: its corpus
// and crash files are there.
const std::filesystem::path& private_bench();

// Any argument that could name a path outside the private folder is replaced, and the value
// of every option that names a file or folder (-l, -s, --load, --save, --verify, --capture,
// --backup) is put inside the private folder, relative to the working folder (the short
// options take no absolute names).
void keep_inside_private_folder(std::vector<std::string>& args);

// Whether every file and folder the command line names, as the program parses it, lies in
// the private folder: the whole-program target runs no other command line.
bool names_only_private_paths(const std::vector<std::string>& args);

// The bench of the private folder with parts that finish a write in microseconds, so that a
// fuzzed load of a whole image takes milliseconds; as an absolute path.
const std::filesystem::path& fast_private_bench();

}  // namespace kvo::fuzz
