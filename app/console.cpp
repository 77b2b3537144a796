// Formatted console output and the standard-stream console.
#include "console.h"

#include <cstdarg>
#include <iostream>
#include <vector>

namespace kvo::app {

// Formats twice, first only to measure, then into a buffer of that size, so long messages are not
// cut.
void print(Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up the list it reads; the second pass needs `args` untouched.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // An empty result or a formatting error (negative) writes nothing.
  if (length > 0) {
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    console.write(std::string_view(text.data(), static_cast<std::size_t>(length)));
  }
  va_end(args);
}

void StdConsole::write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Shows a prompt that has no line feed before input is awaited.
  std::fflush(stdout);
}

std::optional<std::string> StdConsole::read_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace kvo::app
