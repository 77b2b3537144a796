// SPDX-License-Identifier: MIT
// Warnings and errors of the Linux backend, each shown once.
#include "linux/warning_log.h"

#include <utility>

namespace kvo::platform {

std::string names_text(const std::vector<std::string>& names, std::size_t most) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < most; ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  return text + (names.size() > most ? ", ..." : "");
}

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
