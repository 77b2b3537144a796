// The console sink: standard output for every message, standard input for the device prompt.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kvo::app {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;
  // One line typed by the operator, without its line feed; nothing at end of input.
  virtual std::optional<std::string> read_line() = 0;
};

// printf-style output through the sink.
void print(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The process's own standard output and standard input.
class StdConsole final : public Console {
 public:
  void write(std::string_view text) override;
  std::optional<std::string> read_line() override;
};

}  // namespace kvo::app
