// SPDX-License-Identifier: MIT
// Root rights, the kernel lockdown mode and the descriptor limit.
#include "linux/kernel_state.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "linux/function_files.h"

namespace kvo::platform {
namespace {

// Reports what the running system allows this process. The lockdown check takes two steps:
// read_lockdown_mode extracts the bracketed word and lockdown_active judges it, so a missing or
// unreadable file counts as not locked down.
constexpr std::size_t LOCKDOWN_FILE_LIMIT = 4096;  // "none [integrity] confidentiality"

}  // namespace

std::string read_lockdown_mode(const std::filesystem::path& lockdown_file) {
  std::istringstream in(read_small_file(lockdown_file, LOCKDOWN_FILE_LIMIT));
  std::string word;
  while (in >> word) {
    // The size test rejects a bare "[]"; "[integrity]" has 11 characters and yields the 9 between
    // the brackets.
    if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
      return word.substr(1, word.size() - 2);
    }
  }
  return {};
}

bool lockdown_active(const std::string& mode) {
  return !mode.empty() && mode != "none";
}

bool running_as_root() {
  return geteuid() == 0;
}

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // The raised value is taken over only on success, so a refused setrlimit still returns the
    // limit in force. A result of 0 can mean that getrlimit failed.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

std::string error_text(int error) {
  return std::strerror(error);
}

}  // namespace kvo::platform
