// SPDX-License-Identifier: MIT
// Typed, range-checked reading of machine-file tables.
#include "sim/toml_fields.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace kvo::sim::loader {
namespace {

// Reads typed values out of parsed TOML tables and turns wrong input into an error with a reason
// and a source position. Constructing a TableReader rejects unknown keys, after which its getters
// look up one key at a time and leave type and range checks to helpers that also work on bare
// nodes. A missing optional key yields an empty result, while a wrong type or range throws
// LoadError through fail_at.
std::string type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    default:
      return "nothing";
  }
}

std::string number_text(std::uint64_t value, Radix radix) {
  return radix == Radix::hex ? hex(value) : std::to_string(value);
}

// Appends rather than writing "\"" + string: g++ 12 at -O3 warns falsely (-Wrestrict) on that form.
std::string in_quotes(std::string_view text) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

// The whole text must be hex digits: from_chars stops at the first other character, so "1g" parses
// as 1 but fails the end check. A "0x" prefix fails the same way.
bool parse_hex_field(std::string_view text, std::size_t max_digits, unsigned& value) {
  if (text.empty() || text.size() > max_digits) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Does not return. Callers rely on that when they go on to use a node as the type they have just
// checked.
void fail_at(const toml::source_position& position, std::string reason) {
  throw LoadError{std::move(reason), position};
}

void fail_at(const toml::node& node, std::string reason) {
  fail_at(node.source().begin, std::move(reason));
}

std::string hex(std::uint64_t value) {
  // The longest result is "0x", 16 digits and the terminator, 19 characters.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string location_text(const Location& location) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x.%x", location.bus, location.slot, location.function);
  return text;
}

TableReader::TableReader(const toml::table& table, std::string context,
                         const std::vector<std::string_view>& keys)
    : table_(table), context_(std::move(context)) {
  const toml::key* first = nullptr;
  for (const auto& [key, node] : table_) {
    (void)node;
    if (std::find(keys.begin(), keys.end(), key.str()) != keys.end()) continue;
    // A table iterates in key order, not file order, so positions are compared to report the
    // unknown key that comes first in the file.
    if (first == nullptr || key.source().begin < first->source().begin) first = &key;
  }
  if (first != nullptr) {
    fail_at(first->source().begin, "unknown key " + in_quotes(first->str()) + " in " + context_);
  }
}

// Needs to run before a TableReader is made for the same table; otherwise a retired key missing
// from its key list is reported as unknown, without the hint about its replacement.
void reject_retired_keys(const toml::table& table, std::initializer_list<RetiredKey> retired) {
  const toml::key* first = nullptr;
  const RetiredKey* replaced = nullptr;
  for (const auto& [key, node] : table) {
    (void)node;
    for (const RetiredKey& entry : retired) {
      if (entry.key != key.str()) continue;
      // Keeps the retired key that stands earliest in the file, as the unknown-key check does.
      if (first != nullptr && !(key.source().begin < first->source().begin)) continue;
      first = &key;
      replaced = &entry;
    }
  }
  if (first == nullptr) return;
  fail_at(first->source().begin, in_quotes(replaced->key) + " is no longer a key: use " +
                                     std::string(replaced->replacement));
}

const toml::node* TableReader::find(std::string_view key) {
  return table_.get(key);
}

std::optional<std::uint64_t> TableReader::integer(std::string_view key, std::uint64_t min,
                                                  std::uint64_t max, Radix radix) {
  const toml::node* node = find(key);
  if (node == nullptr) return std::nullopt;
  return integer_of(*node, in_quotes(key), min, max, radix);
}

std::uint64_t TableReader::required_integer(std::string_view key, std::uint64_t min,
                                            std::uint64_t max, Radix radix) {
  if (!has(key)) fail(in_quotes(key) + " is missing in " + context_);
  // The dereference relies on the check above: integer() returns an empty result for a missing key
  // and throws for a bad value.
  return *integer(key, min, max, radix);
}

std::optional<bool> TableReader::boolean(std::string_view key) {
  const toml::node* node = find(key);
  if (node == nullptr) return std::nullopt;
  if (!node->is_boolean()) {
    fail_at(*node, in_quotes(key) + " must be true or false, not " + type_name(*node));
  }
  return node->as_boolean()->get();
}

std::optional<std::string> TableReader::string(std::string_view key) {
  const toml::node* node = find(key);
  if (node == nullptr) return std::nullopt;
  return string_of(*node, in_quotes(key));
}

const toml::table* TableReader::subtable(std::string_view key) {
  const toml::node* node = find(key);
  if (node == nullptr) return nullptr;
  if (!node->is_table())
    fail_at(*node, in_quotes(key) + " must be a table, not " + type_name(*node));
  return node->as_table();
}

const toml::array* TableReader::array(std::string_view key) {
  const toml::node* node = find(key);
  if (node == nullptr) return nullptr;
  if (!node->is_array())
    fail_at(*node, in_quotes(key) + " must be an array, not " + type_name(*node));
  return node->as_array();
}

void TableReader::fail(std::string reason) const {
  // Points at the table itself, which suits errors such as a missing key that have no node of
  // their own.
  fail_at(table_, std::move(reason));
}

std::uint64_t integer_of(const toml::node& node, std::string_view what, std::uint64_t min,
                         std::uint64_t max, Radix radix) {
  if (!node.is_integer()) {
    fail_at(node, std::string(what) + " must be an integer, not " + type_name(node));
  }
  const std::int64_t value = node.as_integer()->get();
  // The sign is tested first because a cast would turn -1 into 0xFFFFFFFFFFFFFFFF. TOML integers
  // are signed 64-bit, so a max above INT64_MAX can never be reached.
  if (value < 0 || static_cast<std::uint64_t>(value) < min ||
      static_cast<std::uint64_t>(value) > max) {
    // A negative value is shown in decimal even with the hex radix. In hex, 0x20 against a max of
    // 0x1f reads "0x20 is out of range (0x0 to 0x1f)".
    const std::string shown =
        value < 0 ? std::to_string(value) : number_text(static_cast<std::uint64_t>(value), radix);
    fail_at(node, std::string(what) + " " + shown + " is out of range (" + number_text(min, radix) +
                      " to " + number_text(max, radix) + ")");
  }
  return static_cast<std::uint64_t>(value);
}

std::string string_of(const toml::node& node, std::string_view what) {
  if (!node.is_string()) {
    fail_at(node, std::string(what) + " must be a string, not " + type_name(node));
  }
  return node.as_string()->get();
}

Location location_of(const toml::node& node, std::string_view what) {
  const std::string text = string_of(node, what);
  const std::size_t colon = text.find(':');
  // The dot is looked for after the colon. For "02:1f.3" they sit at 2 and 5, which gives bus
  // 0x02, slot 0x1f and function 3.
  const std::size_t dot = text.find('.', colon == std::string::npos ? 0 : colon);
  unsigned bus = 0;
  unsigned slot = 0;
  unsigned function = 0;
  const std::string_view view(text);
  // The npos tests must come first: colon + 1 or dot + 1 would wrap to 0 and parse the wrong part
  // of the text.
  if (colon == std::string::npos || dot == std::string::npos ||
      !parse_hex_field(view.substr(0, colon), 2, bus) ||
      !parse_hex_field(view.substr(colon + 1, dot - colon - 1), 2, slot) ||
      !parse_hex_field(view.substr(dot + 1), 1, function)) {
    fail_at(node, std::string(what) + " " + in_quotes(text) +
                      " is not bus:slot.function in hex (like \"02:00.0\")");
  }
  // Two hex digits reach 0xff, but a PCI slot number has five bits; likewise one digit reaches 0xf
  // while a function number has three.
  if (slot > 0x1F) {
    fail_at(node,
            std::string(what) + " " + in_quotes(text) + ": slot " + hex(slot) + " is above 0x1f");
  }
  if (function > 7) {
    fail_at(node, std::string(what) + " " + in_quotes(text) + ": function " +
                      std::to_string(function) + " is above 7");
  }
  return Location{static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(slot),
                  static_cast<std::uint8_t>(function)};
}

std::optional<std::uint64_t> parse_number_key(std::string_view key) {
  int base = 10;
  // A bare "0x" is too short to count as a prefix, so it is read as decimal and rejected at the x.
  if (key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
    key.remove_prefix(2);
    base = 16;
  }
  // Sixteen hex digits fill 64 bits exactly. The same limit holds for decimal keys, so one of 17
  // digits is refused even though its value would fit.
  if (key.empty() || key.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value, base);
  // Trailing characters make the key invalid: "0x1F" gives 31, while "12a" gives nothing.
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return value;
}

}  // namespace kvo::sim::loader
