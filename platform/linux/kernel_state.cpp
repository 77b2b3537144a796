// Root rights and the kernel lockdown mode.
#include "linux/kernel_state.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

namespace kvo::platform {

std::string read_lockdown_mode(const std::filesystem::path& lockdown_file) {
  std::ifstream in(lockdown_file);
  std::string word;
  while (in >> word) {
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

std::string error_text(int error) {
  return std::strerror(error);
}

}  // namespace kvo::platform
