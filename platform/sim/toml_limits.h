// SPDX-License-Identifier: MIT
// Limits a machine file is checked against before it is parsed, so that no input can take
// the parser deeper than it can go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvo::sim::loader {

inline constexpr std::size_t MAX_KEY_PARTS = 64;          // dotted parts of a key or header
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;  // bytes of one line

struct LimitViolation {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string reason;
};

// The first place where the text goes past a limit: a key or table header of more than
// MAX_KEY_PARTS dotted parts, or a line of more than MAX_LINE_BYTES bytes.
[[nodiscard]] std::optional<LimitViolation> find_limit_violation(std::string_view text);

}  // namespace kvo::sim::loader
