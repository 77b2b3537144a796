// SPDX-License-Identifier: MIT
// Runs the built program as a careless or unprivileged caller would: standard descriptors
// closed, output into a pipe nobody reads or onto a full device, as the user nobody.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace kvo::test {

// Whether this build runs under the address sanitizer, whose own address space and descriptors
// a low `ulimit -v` or `ulimit -n` does not leave room for.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
inline constexpr bool ADDRESS_SANITIZER = __has_feature(address_sanitizer);
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif

// Where a standard descriptor of the program leads.
enum class Stream {
  captured,     // a file the test reads back (standard input: the input text)
  closed,       // not open at all
  unread_pipe,  // a pipe whose reading end is already closed
  full_device,  // /dev/full: every write fails
};

struct Caller {
  std::vector<std::string> args;
  std::filesystem::path dir;               // working folder
  std::map<std::string, std::string> env;  // KVOEEP_MACHINE, KVOEEP_TRACE, ...
  std::string input;                       // standard input, when captured
  Stream in = Stream::captured;
  Stream out = Stream::captured;
  Stream err = Stream::captured;  // captured: into the same file as standard output
  std::optional<std::pair<uid_t, gid_t>> as_user;  // run with these IDs and no other groups
  std::optional<rlim_t> file_size_limit;           // bytes, as `ulimit -f` sets it
  std::optional<rlim_t> address_space_limit;       // bytes, as `ulimit -v` sets it
  std::optional<rlim_t> open_files_limit;          // descriptors, as `ulimit -n` sets it
};

// A run in `dir` on the machine file `machine`.
inline Caller caller_on(const std::filesystem::path& machine, const std::filesystem::path& dir,
                        std::vector<std::string> args) {
  Caller caller;
  caller.args = std::move(args);
  caller.dir = dir;
  caller.env["KVOEEP_MACHINE"] = machine.string();
  return caller;
}

struct CallerResult {
  int exit_code = -1;  // 128 + signal number when a signal ended it; -1 when it had to be killed
  std::string output;  // what reached standard output and standard error, when captured
};

namespace careless_detail {

// A descriptor for the child's standard descriptor `target`, opened in the parent with
// O_CLOEXEC so that only the dup2'ed copy reaches the program; -1 for a closed descriptor.
inline int open_stream(Stream stream, int target, const std::filesystem::path& capture,
                       const std::filesystem::path& input, int pipe_write) {
  switch (stream) {
    case Stream::captured:
      return target == 0 ? open(input.c_str(), O_RDONLY | O_CLOEXEC)
                         : open(capture.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    case Stream::unread_pipe:
      return pipe_write;
    case Stream::full_device:
      return open("/dev/full", O_RDWR | O_CLOEXEC);
    case Stream::closed:
      break;
  }
  return -1;
}

constexpr auto RUN_LIMIT = std::chrono::seconds(30);  // a program that blocks is killed

inline int wait_bounded(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace careless_detail

// The built program where any user may run it: the build tree may sit in a folder only its
// owner can enter (a private temporary folder, say), so a copy goes into a folder of its own
// under the system's temporary folder, removed when the tests end.
inline const std::string& binary_for_other_users() {
  struct Copy {
    std::filesystem::path dir;
    std::string binary;
    Copy() {
      std::string pattern = (std::filesystem::temp_directory_path() / "kvoeep-bin-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) {
        binary = KVOEEP_BINARY;
        return;
      }
      dir = pattern;
      binary = (dir / "kvoeep").string();
      std::error_code error;
      std::filesystem::copy_file(KVOEEP_BINARY, binary, error);
      chmod(dir.c_str(), 0755);
      chmod(binary.c_str(), 0755);
      if (error) binary = KVOEEP_BINARY;
    }
    ~Copy() {
      std::error_code error;
      if (!dir.empty()) std::filesystem::remove_all(dir, error);
    }
  };
  static const Copy copy;
  return copy.binary;
}

inline CallerResult run_caller(const Caller& caller) {
  using namespace careless_detail;
  TempDir io;
  const auto input = io / "stdin";
  const auto capture = io / "output";
  write_file(input, caller.input);
  write_file(capture, "");
  int pipe_ends[2] = {-1, -1};
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  const int fds[3] = {open_stream(caller.in, 0, capture, input, pipe_ends[1]),
                      open_stream(caller.out, 1, capture, input, pipe_ends[1]),
                      open_stream(caller.err, 2, capture, input, pipe_ends[1])};
  close(pipe_ends[0]);  // nobody will ever read the pipe
  const std::string program = caller.as_user ? binary_for_other_users() : KVOEEP_BINARY;
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // as a shell leaves it, whatever the test runner does
    for (const char* name : {"OS", "KVOEEP_MACHINE", "KVOEEP_TRACE"}) unsetenv(name);
    for (const auto& [name, value] : caller.env) setenv(name.c_str(), value.c_str(), 1);
    if (!caller.dir.empty() && chdir(caller.dir.c_str()) != 0) _exit(126);
    for (int target = 0; target < 3; ++target) {
      if (fds[target] >= 0) {
        if (dup2(fds[target], target) != target) _exit(126);
      } else {
        close(target);
      }
    }
    if (caller.file_size_limit) {
      const rlimit limit{*caller.file_size_limit, *caller.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it
    }
    if (caller.address_space_limit) {
      const rlimit limit{*caller.address_space_limit, *caller.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (caller.open_files_limit) {
      const rlimit limit{*caller.open_files_limit, *caller.open_files_limit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    if (caller.as_user) {
      if (setgroups(0, nullptr) != 0 || setgid(caller.as_user->second) != 0 ||
          setuid(caller.as_user->first) != 0) {
        _exit(126);
      }
    }
    std::vector<std::string> words{program};
    words.insert(words.end(), caller.args.begin(), caller.args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  for (int fd : fds) {
    if (fd >= 0 && fd != pipe_ends[1]) close(fd);
  }
  close(pipe_ends[1]);
  CallerResult result;
  result.exit_code = pid > 0 ? wait_bounded(pid) : -1;
  result.output = read_text(capture);
  return result;
}

// The user and group IDs of nobody, when this process may run the program as that user (it is
// root, the account exists and can reach the built program); nothing otherwise.
inline std::optional<std::pair<uid_t, gid_t>> nobody_account() {
  static const std::optional<std::pair<uid_t, gid_t>> account =
      []() -> std::optional<std::pair<uid_t, gid_t>> {
    const passwd* entry = getpwnam("nobody");
    if (geteuid() != 0 || entry == nullptr || entry->pw_uid == 0) return std::nullopt;
    const std::pair<uid_t, gid_t> ids{entry->pw_uid, entry->pw_gid};
    Caller probe;
    probe.args = {"-h"};
    probe.as_user = ids;
    if (run_caller(probe).exit_code != 0) return std::nullopt;
    return ids;
  }();
  return account;
}

}  // namespace kvo::test
