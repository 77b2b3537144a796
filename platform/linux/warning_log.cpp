// SPDX-License-Identifier: MIT
// Warnings and errors of the Linux backend, each shown once.
#include "linux/warning_log.h"

#include <cstdio>
#include <utility>

namespace kvo::platform {

// Builds prefixed, printable lines and queues them by key. Keys outlive take(), so a repeated key
// stays silent even after its line was handed out. Warnings and errors share one key set:
// whichever comes first under a key wins.
std::string printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up (UTF-8 names) would be negative where char is signed,
    // and get escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
  }
  return shown;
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
