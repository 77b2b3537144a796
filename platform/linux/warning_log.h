// SPDX-License-Identifier: MIT
// Warnings and errors of the Linux backend: queued once each as conditions arise, handed out
// once.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "printable_text.h"

namespace kvo::platform {

// The first `most` of `names` for a warning line, ", " between them, ", ..." after them when
// there are more.
[[nodiscard]] std::string names_text(const std::vector<std::string>& names, std::size_t most);

class WarningLog {
 public:
  // Queues "WARNING: <text>" (made printable) unless a warning with the same key was queued before.
  void add(std::string_view key, std::string_view text);
  // Queues "ERROR: <text>" likewise.
  void add_error(std::string_view key, std::string_view text);
  // The lines queued since the last call.
  [[nodiscard]] std::vector<std::string> take();

 private:
  std::set<std::string, std::less<>> keys_;
  void queue(std::string_view key, std::string line);

  std::vector<std::string> pending_;
};

}  // namespace kvo::platform
