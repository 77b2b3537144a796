// SPDX-License-Identifier: MIT
// A console that records what the program prints and feeds it prepared input lines.
#pragma once

#include <deque>
#include <string>

#include "console.h"

namespace kvo::test {

class CaptureConsole final : public app::Console {
 public:
  explicit CaptureConsole(std::deque<std::string> input = {}) : input_(std::move(input)) {}
  void write(std::string_view text) override {
    output_.append(text);
    standard_output_.append(text);
  }
  void write_error(std::string_view text) override {
    output_.append(text);
    standard_error_.append(text);
  }
  std::optional<std::string> read_line() override {
    if (input_.empty()) return std::nullopt;
    std::string line = input_.front();
    input_.pop_front();
    return line;
  }
  // Everything, in the order it was printed.
  [[nodiscard]] const std::string& output() const { return output_; }
  // What went to either stream alone.
  [[nodiscard]] const std::string& standard_output() const { return standard_output_; }
  [[nodiscard]] const std::string& standard_error() const { return standard_error_; }

 private:
  std::deque<std::string> input_;
  std::string output_;
  std::string standard_output_;
  std::string standard_error_;
};

}  // namespace kvo::test
