// SPDX-License-Identifier: MIT
// Text from files and names made safe to show on a terminal.
#include "printable_text.h"

#include <cstdio>

namespace kvo::platform {

namespace {
constexpr unsigned char FIRST_PRINTABLE = 0x20;  // below it: the C0 control characters
constexpr unsigned char DELETE = 0x7F;           // the one control character above them
}  // namespace

std::string printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= FIRST_PRINTABLE && byte != DELETE) {
      shown += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
  }
  return shown;
}

}  // namespace kvo::platform
