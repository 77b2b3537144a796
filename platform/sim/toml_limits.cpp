// SPDX-License-Identifier: MIT
// Limits a machine file is checked against before it is parsed.
#include "sim/toml_limits.h"

namespace kvo::sim::loader {
namespace {

// Where the scan stands in the text.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;
  std::uint32_t line = 1;
  std::size_t line_start = 0;

  [[nodiscard]] bool done() const { return at >= text.size(); }
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return at + ahead < text.size() ? text[at + ahead] : '\0';
  }
  [[nodiscard]] bool starts(std::string_view s) const { return text.substr(at, s.size()) == s; }
  [[nodiscard]] std::uint32_t column() const {
    return static_cast<std::uint32_t>(at - line_start + 1);
  }
  void advance() {
    if (text[at] == '\n') {
      ++line;
      line_start = at + 1;
    }
    ++at;
  }
};

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Skips a string from its opening quote: basic ("), literal ('), or either one multi-line.
// An unterminated string runs to the end of its line (or of the text): the parser says why.
void skip_string(Cursor& cursor) {
  const char quote = cursor.peek();
  const std::string triple(3, quote);
  const bool multi_line = cursor.starts(triple);
  for (std::size_t i = 0; i < (multi_line ? 3u : 1u); ++i) cursor.advance();
  while (!cursor.done()) {
    if (multi_line && cursor.starts(triple)) {
      for (int i = 0; i < 3; ++i) cursor.advance();
      return;
    }
    const char c = cursor.peek();
    if (!multi_line && (c == quote || c == '\n')) {
      if (c == quote) cursor.advance();
      return;
    }
    if (c == '\\' && quote == '"' && cursor.at + 1 < cursor.text.size()) cursor.advance();
    cursor.advance();
  }
}

std::optional<LimitViolation> long_line(std::string_view text) {
  std::uint32_t line = 1;
  std::size_t length = 0;
  for (const char c : text) {
    if (c == '\n') {
      ++line;
      length = 0;
    } else if (++length > MAX_LINE_BYTES) {
      return LimitViolation{line, static_cast<std::uint32_t>(length),
                            "a line is longer than " + std::to_string(MAX_LINE_BYTES) + " bytes"};
    }
  }
  return std::nullopt;
}

// A run of parts joined by dots (a.b."c"), wherever it stands: in a key or a header it is a
// dotted key; elsewhere no valid value has more than a few such parts.
struct Chain {
  std::size_t parts = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool after_part = false;  // a part just ended: a dot continues the chain
  bool after_dot = false;   // a dot just came: a part continues the chain

  void end() { after_part = after_dot = false; }
  // A part begins at the cursor; false when the chain has grown past the limit.
  bool part(const Cursor& cursor) {
    if (!after_dot) {
      parts = 0;
      line = cursor.line;
      column = cursor.column();
    }
    ++parts;
    after_part = true;
    after_dot = false;
    return parts <= MAX_KEY_PARTS;
  }
  void dot() {
    after_dot = after_part;
    after_part = false;
  }
};

std::optional<LimitViolation> long_key(std::string_view text) {
  Cursor cursor{text};
  Chain chain;
  while (!cursor.done()) {
    const char c = cursor.peek();
    bool within_limit = true;
    if (c == ' ' || c == '\t') {
      cursor.advance();
      continue;
    }
    if (c == '#') {
      while (!cursor.done() && cursor.peek() != '\n') cursor.advance();
      continue;
    }
    if (c == '"' || c == '\'') {
      within_limit = chain.part(cursor);
      skip_string(cursor);
    } else if (is_bare_key_char(c)) {
      within_limit = chain.part(cursor);
      while (!cursor.done() && is_bare_key_char(cursor.peek())) cursor.advance();
    } else if (c == '.') {
      chain.dot();
      cursor.advance();
    } else {
      chain.end();
      cursor.advance();
    }
    if (!within_limit) {
      return LimitViolation{
          chain.line, chain.column,
          "a key or table header has more than " + std::to_string(MAX_KEY_PARTS) + " dotted parts"};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<LimitViolation> find_limit_violation(std::string_view text) {
  std::optional<LimitViolation> line = long_line(text);
  std::optional<LimitViolation> key = long_key(text);
  if (!line || !key) return line ? line : key;
  const bool key_first =
      key->line < line->line || (key->line == line->line && key->column < line->column);
  return key_first ? key : line;
}

}  // namespace kvo::sim::loader
