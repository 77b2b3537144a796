// SPDX-License-Identifier: MIT
// Typed, range-checked reading of machine-file tables, and the loader's error type.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine_description.h"

namespace kvo::sim::loader {

// Thrown inside the loader only; load_machine_text turns it into one message line.
struct LoadError {
  std::string reason;
  toml::source_position position{};
};

[[noreturn]] void fail_at(const toml::source_position& position, std::string reason);
[[noreturn]] void fail_at(const toml::node& node, std::string reason);

// "0x1f"; lower-case hex as the trace and the messages write numbers.
[[nodiscard]] std::string hex(std::uint64_t value);

// How a number is shown in a range message.
enum class Radix { decimal, hex };

// Reads the keys of one table.
class TableReader {
 public:
  // `context` names the table in messages, e.g. "[machine]" or "pcie". Fails at the first key,
  // in file order, that is not one of `keys`.
  TableReader(const toml::table& table, std::string context,
              const std::vector<std::string_view>& keys);

  [[nodiscard]] const toml::table& table() const { return table_; }
  [[nodiscard]] const std::string& context() const { return context_; }

  // The node of a key, or nullptr when absent.
  [[nodiscard]] const toml::node* find(std::string_view key);
  [[nodiscard]] bool has(std::string_view key) const { return table_.contains(key); }

  [[nodiscard]] std::optional<std::uint64_t> integer(std::string_view key, std::uint64_t min,
                                                     std::uint64_t max, Radix radix);
  [[nodiscard]] std::uint64_t required_integer(std::string_view key, std::uint64_t min,
                                               std::uint64_t max, Radix radix);
  [[nodiscard]] std::optional<bool> boolean(std::string_view key);
  [[nodiscard]] std::optional<std::string> string(std::string_view key);
  [[nodiscard]] const toml::table* subtable(std::string_view key);
  [[nodiscard]] const toml::array* array(std::string_view key);

  // Fails at the table's own position.
  [[noreturn]] void fail(std::string reason) const;

 private:
  const toml::table& table_;
  std::string context_;
};

// A key earlier machine files used, and the key that took its place.
struct RetiredKey {
  std::string_view key;
  std::string_view replacement;  // "\"write_cycle_us\" (microseconds of one write cycle)"
};
// Fails at the first key of `table`, in file order, that is one of `retired`, naming its
// replacement.
void reject_retired_keys(const toml::table& table, std::initializer_list<RetiredKey> retired);

// The integer a node holds, range-checked; `what` names it in messages.
[[nodiscard]] std::uint64_t integer_of(const toml::node& node, std::string_view what,
                                       std::uint64_t min, std::uint64_t max, Radix radix);
[[nodiscard]] std::string string_of(const toml::node& node, std::string_view what);

// "bus:slot.function" in hex (1-2, 1-2 and 1 digits); fails at `node` with the reason.
[[nodiscard]] Location location_of(const toml::node& node, std::string_view what);
// A table key that names a number: "0xA0" or "160".
[[nodiscard]] std::optional<std::uint64_t> parse_number_key(std::string_view key);

// "02:00.0"
[[nodiscard]] std::string location_text(const Location& location);

}  // namespace kvo::sim::loader
