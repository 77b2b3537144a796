// A console that records what the program prints and feeds it prepared input lines.
#pragma once

#include <deque>
#include <string>

#include "console.h"

namespace kvo::test {

class CaptureConsole final : public app::Console {
 public:
  explicit CaptureConsole(std::deque<std::string> input = {}) : input_(std::move(input)) {}
  void write(std::string_view text) override { output_.append(text); }
  std::optional<std::string> read_line() override {
    if (input_.empty()) return std::nullopt;
    std::string line = input_.front();
    input_.pop_front();
    return line;
  }
  [[nodiscard]] const std::string& output() const { return output_; }

 private:
  std::deque<std::string> input_;
  std::string output_;
};

}  // namespace kvo::test
