// SPDX-License-Identifier: MIT
// What the process sets up before it opens anything: its standard descriptors and SIGPIPE.
#include "process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console.h"
#include "exit_codes.h"

namespace kvo::app {
namespace {

constexpr int STANDARD_DESCRIPTORS = 3;  // standard input, output and error

bool is_closed(int fd) {
  return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// Opens /dev/null on `fd`, which is closed; every lower descriptor is open, so open() gives it.
bool fill_with_null(int fd) {
  const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (opened < 0) return false;
  if (opened == fd) return true;
  const bool moved = dup2(opened, fd) == fd;
  close(opened);
  return moved;
}

}  // namespace

bool prepare_process(bool& output_closed) {
  output_closed = false;
  for (int fd = 0; fd < STANDARD_DESCRIPTORS; ++fd) {
    if (!is_closed(fd)) continue;
    if (fd == STDOUT_FILENO) output_closed = true;
    if (!fill_with_null(fd)) {
      StdConsole console;
      print(console, "ERROR: Standard descriptor %d is closed and /dev/null cannot be opened\n",
            fd);
      print(console, "  -- KvoEep halted (error %02d) --\n", EXIT_COMMAND_LINE_ERROR);
      return false;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace kvo::app
