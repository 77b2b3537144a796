// SPDX-License-Identifier: MIT
// kvoeep started in the background: the test reads its output as it comes and may signal it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace kvo::test {

// Standard output and error go to one pipe; standard input is a pipe the test keeps open, so
// a prompt waits for the test. Nothing here waits on a clock: a read ends when the text
// has come or the program has closed its output.
class RunningProgram {
 public:
  // `ignored`: signals the program starts with ignored, as nohup or a shell's trap '' leave them.
  RunningProgram(const std::vector<std::string>& args, const std::filesystem::path& machine,
                 const std::filesystem::path& dir, const std::vector<int>& ignored = {}) {
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      unsetenv("OS");
      unsetenv("KVOEEP_TRACE");
      setenv("KVOEEP_MACHINE", machine.c_str(), 1);
      if (chdir(dir.c_str()) != 0) _exit(127);
      for (const int s : ignored) signal(s, SIG_IGN);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> copies(args);
      std::string program = KVOEEP_BINARY;
      std::vector<char*> argv{program.data()};
      for (auto& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    output_fd_ = out[0];
    input_fd_ = in[1];
  }
  ~RunningProgram() {
    if (pid_ > 0 && !finished_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_fd_ >= 0) close(output_fd_);
    if (input_fd_ >= 0) close(input_fd_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads until the output so far holds `text`; false when the output ends first.
  bool wait_for(const std::string& text) {
    while (output_.find(text) == std::string::npos) {
      if (!read_some()) return false;
    }
    return true;
  }

  void send(int signal_number) const { kill(pid_, signal_number); }

  // Types a line at the program's standard input.
  void type_line(const std::string& line) const {
    const std::string text = line + "\n";
    if (write(input_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "the program's input is closed";
    }
  }

  // Reads the rest of the output and waits for the end; a signal's death counts 128 + signal.
  RunResult finish() {
    while (read_some()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    finished_ = true;
    RunResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = output_;
    return result;
  }

 private:
  bool read_some() {
    char buffer[4096];
    ssize_t got = 0;
    do {
      got = read(output_fd_, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int output_fd_ = -1;
  int input_fd_ = -1;
  bool finished_ = false;
  std::string output_;
};

}  // namespace kvo::test
