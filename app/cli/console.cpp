// SPDX-License-Identifier: MIT
// Formatted console output and the standard-stream console.
#include "console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <iostream>
#include <vector>

namespace kvo::app {

void print(Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    console.write(std::string_view(text.data(), static_cast<std::size_t>(length)));
  }
  va_end(args);
}

namespace {

constexpr int BLOCKED_OUTPUT_WAIT_MS = 1000;  // how long a non-blocking output may stay full

bool wait_writable(int fd) {
  pollfd watch{fd, POLLOUT, 0};
  return poll(&watch, 1, BLOCKED_OUTPUT_WAIT_MS) == 1 && (watch.revents & POLLOUT) != 0;
}

// "NNN%" and as many backspaces, so the cursor stays where the text on standard output goes on.
constexpr char PROGRESS_FORMAT[] = "%3u%%\b\b\b\b";
constexpr char PROGRESS_BLANK[] = "    \b\b\b\b";

void write_to_standard_error(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t done = ::write(STDERR_FILENO, text, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // what cannot be written is dropped, as on standard output
    text += done;
    length -= static_cast<std::size_t>(done);
  }
}

}  // namespace

StdConsole::StdConsole(bool output_closed)
    : progress_on_terminal_(isatty(STDERR_FILENO) == 1), output_closed_(output_closed) {}

void StdConsole::show_progress(unsigned percent) {
  if (!progress_on_terminal_) return;
  char text[16];
  const int length = std::snprintf(text, sizeof text, PROGRESS_FORMAT, percent);
  if (length > 0) write_to_standard_error(text, static_cast<std::size_t>(length));
}

void StdConsole::clear_progress() {
  if (progress_on_terminal_) write_to_standard_error(PROGRESS_BLANK, sizeof PROGRESS_BLANK - 1);
}

// Straight to the descriptor, unbuffered. Output that cannot be written (a closed pipe, a
// full disk, a closed descriptor) is dropped, and remembered: the console never stops a
// transfer, but a run whose only result is its output fails.
void StdConsole::write(std::string_view text) {
  if (output_closed_ && !text.empty()) {
    if (output_error_ == 0) output_error_ = EBADF;
    return;
  }
  while (!text.empty()) {
    const ssize_t done = ::write(STDOUT_FILENO, text.data(), text.size());
    if (done > 0) {
      text.remove_prefix(static_cast<std::size_t>(done));
    } else if (done < 0 && errno == EINTR) {
      continue;
    } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
               wait_writable(STDOUT_FILENO)) {
      continue;
    } else {
      if (output_error_ == 0) output_error_ = done < 0 ? errno : EIO;
      return;
    }
  }
}

void StdConsole::write_error(std::string_view text) {
  write_to_standard_error(text.data(), text.size());
}

std::optional<std::string> StdConsole::read_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace kvo::app
