// SPDX-License-Identifier: MIT
// Writes the bash completion from its template and the program's option table (a build step).
//
//   generate_completion TEMPLATE OUTPUT
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "long_options.h"

namespace {

using kvo::app::OptionKind;
using kvo::app::OptionRow;
using kvo::app::OptionValue;

// The words of a row's short forms that the completion offers: those written with '-'.
std::vector<std::string> short_words(const OptionRow& row) {
  std::vector<std::string> words;
  std::string_view forms = row.short_forms;
  while (!forms.empty()) {
    const std::size_t comma = forms.find(", ");
    const std::string_view form = forms.substr(0, comma);
    if (form.starts_with('-')) words.emplace_back(form);
    forms = comma == std::string_view::npos ? std::string_view() : forms.substr(comma + 2);
  }
  return words;
}

// A word as a bash array element: quoted where bash would take it for a pattern.
std::string array_word(const std::string& word) {
  if (word.find_first_of("?*[") == std::string::npos) return word;
  return "'" + word + "'";
}

// The case patterns of a row: each one-letter form in either case and with '-' or '/', as the
// legacy parser takes it, and the long name.
std::vector<std::string> patterns(const OptionRow& row) {
  std::vector<std::string> found;
  for (const std::string& word : short_words(row)) {
    if (word.size() != 2 || !std::isalpha(static_cast<unsigned char>(word[1]))) continue;
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])));
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(word[1])));
    const std::string letters = {'[', lower, upper, ']'};
    found.push_back("-" + letters);
    found.push_back("/" + letters);
  }
  if (row.kind == OptionKind::long_option) found.emplace_back(row.name);
  return found;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += between;
    text += part;
  }
  return text;
}

// The patterns of every option whose value is of this kind, as one case label.
std::string case_label(OptionValue value) {
  std::vector<std::string> found;
  for (const OptionRow& row : kvo::app::option_table()) {
    if (row.kind == OptionKind::note || row.value != value) continue;
    for (std::string& pattern : patterns(row)) found.push_back(std::move(pattern));
  }
  return joined(found, " | ");
}

std::string option_words() {
  std::vector<std::string> words;
  for (const OptionRow& row : kvo::app::option_table()) {
    if (row.kind == OptionKind::note) continue;
    for (const std::string& word : short_words(row)) words.push_back(array_word(word));
    if (row.kind == OptionKind::long_option) words.emplace_back(row.name);
  }
  return joined(words, " ");
}

// One case per option with a list of its own values.
std::string choice_cases() {
  std::vector<std::string> cases;
  for (const OptionRow& row : kvo::app::option_table()) {
    if (row.kind == OptionKind::note || row.value != OptionValue::choice) continue;
    cases.push_back("    " + joined(patterns(row), " | ") + ") mapfile -t found < <(compgen -W \"" +
                    std::string(row.choices) + "\" -- \"$value\") ;;");
  }
  return joined(cases, "\n");
}

// Replaces the one placeholder; false when the template lacks it or the text is empty (an
// empty case label is no bash).
bool fill(std::string& text, std::string_view placeholder, const std::string& with) {
  const std::size_t at = text.find(placeholder);
  if (at == std::string::npos || with.empty()) {
    std::cerr << "generate_completion: nothing for " << placeholder << "\n";
    return false;
  }
  text.replace(at, placeholder.size(), with);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: generate_completion TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  if (!in) {
    std::cerr << "generate_completion: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string text = read.str();
  const bool filled = fill(text, "@OPTION_WORDS@", option_words()) &&
                      fill(text, "@FILE_OPTIONS@", case_label(OptionValue::file)) &&
                      fill(text, "@FOLDER_OPTIONS@", case_label(OptionValue::folder)) &&
                      fill(text, "@ADDRESS_OPTIONS@", case_label(OptionValue::bus_address)) &&
                      fill(text, "@NUMBER_OPTIONS@", case_label(OptionValue::device_number)) &&
                      fill(text, "@CHOICE_CASES@", choice_cases()) &&
                      fill(text, "@COUNT_OPTIONS@", case_label(OptionValue::count));
  if (!filled) return 1;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "generate_completion: cannot write " << argv[2] << "\n";
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
