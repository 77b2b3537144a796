// Warnings of the Linux backend, each shown once.
#include "linux/warning_log.h"

#include <utility>

namespace kvo::platform {

void WarningLog::add(std::string_view key, std::string_view text) {
  if (!keys_.emplace(key).second) return;
  pending_.push_back("WARNING: " + std::string(text));
}

std::vector<std::string> WarningLog::take() {
  return std::exchange(pending_, {});
}

}  // namespace kvo::platform
