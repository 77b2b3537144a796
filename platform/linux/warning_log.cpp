// SPDX-License-Identifier: MIT
// Warnings and errors of the Linux backend, each shown once.
#include "linux/warning_log.h"

#include <utility>

namespace kvo::platform {

void WarningLog::add(std::string_view key, std::string_view text) {
  queue(key, "WARNING: " + printable(text));
}

void WarningLog::add_error(std::string_view key, std::string_view text) {
  queue(key, "ERROR: " + printable(text));
}

void WarningLog::queue(std::string_view key, std::string line) {
  if (!keys_.emplace(key).second) return;
  pending_.push_back(std::move(line));
}

std::vector<std::string> WarningLog::take() {
  return std::exchange(pending_, {});
}

}  // namespace kvo::platform
