// SPDX-License-Identifier: MIT
// Puts each long option's entry from the option table into the kvoeep(1) template (a build step).
//
//   generate_manual TEMPLATE OUTPUT
//
// The line of TEMPLATE that holds the placeholder becomes the entries, in the page's order; the
// rest is copied as it is (CMake fills in the @VARIABLES@ of the result afterwards). A long
// option without its entry, or without its place in that order, fails the build, naming it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "long_options.h"

namespace {

using kvo::app::LongOption;
using kvo::app::OptionKind;
using kvo::app::OptionRow;

constexpr std::string_view PLACEHOLDER = "@LONG_OPTION_ENTRIES@";
constexpr std::string_view ENTRY_START = ".TP\n";  // every entry is one tagged paragraph
constexpr std::string_view WHERE = "app/cli/long_options.cpp";

bool fail(const std::string& message) {
  std::cerr << "generate_manual: " << message << "\n";
  return false;
}

// The name as roff writes it: each '-' a minus sign ("\-\-page\-size").
std::string roff_name(std::string_view name) {
  std::string text;
  for (char c : name) {
    if (c == '-') text += '\\';
    text += c;
  }
  return text;
}

// Whether the line after ".TP" names the option: its roff name as a whole word.
bool entry_names_option(const OptionRow& row) {
  const std::string_view tag = row.manual.substr(ENTRY_START.size());
  const std::string_view line = tag.substr(0, tag.find('\n'));
  const std::string name = roff_name(row.name);
  for (std::size_t at = line.find(name); at != std::string_view::npos;
       at = line.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    const bool starts_word = at > 0 && line[at - 1] == ' ';
    const bool ends_word = end == line.size() || line[end] == ' ' || line[end] == '"';
    if (starts_word && ends_word) return true;
  }
  return false;
}

bool check_entry(const OptionRow& row) {
  const std::string name(row.name);
  if (row.manual.empty()) {
    return fail("'" + name + "' has no entry for kvoeep(1): write it into its row in " +
                std::string(WHERE));
  }
  const auto order = kvo::app::manual_order();
  if (std::ranges::count(order, row.option) != 1) {
    return fail("'" + name + "' needs one place in MANUAL_ORDER (" + std::string(WHERE) + ")");
  }
  if (!row.manual.starts_with(ENTRY_START) || !row.manual.ends_with('\n') ||
      !entry_names_option(row)) {
    return fail("the entry of '" + name +
                "' must begin with \".TP\" and a line that names it, and end with a line feed");
  }
  return true;
}

// Every long option's entry, in the page's order; nothing after the message for a missing one.
std::optional<std::string> entries() {
  std::string text;
  for (const OptionRow& row : kvo::app::option_table()) {
    if (row.kind == OptionKind::long_option && !check_entry(row)) return std::nullopt;
  }
  for (LongOption option : kvo::app::manual_order()) {
    for (const OptionRow& row : kvo::app::option_table()) {
      if (row.kind == OptionKind::long_option && row.option == option) text += row.manual;
    }
  }
  return text;
}

// Replaces the one line that holds the placeholder; false when there is none or more than one.
bool fill(std::string& page, const std::string& with) {
  const std::size_t at = page.find(PLACEHOLDER);
  if (at == std::string::npos || page.find(PLACEHOLDER, at + 1) != std::string::npos) {
    return fail("the template must hold " + std::string(PLACEHOLDER) + " exactly once");
  }
  const std::size_t before = page.rfind('\n', at);
  const std::size_t start = before == std::string::npos ? 0 : before + 1;
  const std::size_t end = page.find('\n', at);
  const std::size_t past = end == std::string::npos ? page.size() : end + 1;
  page.replace(start, past - start, with);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: generate_manual TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  if (!in) {
    std::cerr << "generate_manual: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string page = read.str();
  const std::optional<std::string> text = entries();
  if (!text || !fill(page, *text)) return 1;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out) {
    std::cerr << "generate_manual: cannot write " << argv[2] << "\n";
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
