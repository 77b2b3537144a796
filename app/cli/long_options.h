// SPDX-License-Identifier: MIT
// The GNU-style long options beside the legacy option words, and the rules that combine them.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "options.h"

namespace kvo::app {

// The option words met so far, as typed, so that a message can name them.
struct CommandLineWords {
  std::string operation;                            // the last operation word (-l, -s, --load, ...)
  bool long_operation = false;                      // that word was a long option
  std::string device_number;                        // -d
  std::string extra_byte_count;                     // -n
  std::string ignore_missing;                       // -i
  std::set<std::string, std::less<>> long_options;  // every long option given ("--list")
};

enum class LongOutcome { go_on, error, printed };  // printed: help or version, exit 0

// What a row of the option table is: a long option the parser takes, a one-letter option the
// legacy parser takes (its row serves the help and the completion), or a line of help alone.
enum class OptionKind { long_option, short_option, note };

// What the bash completion offers after the option word.
enum class OptionValue {
  none,           // no value: the next word is another option
  file,           // file names
  folder,         // folder names
  bus_address,    // the bus addresses `kvoeep --list` shows
  device_number,  // the numbers `kvoeep --list` shows
  choice,         // the words of `choices`
  count,          // a number nothing can suggest: nothing offered
};

enum class HelpSection { operation, selection, about };

// One row of the option table, in the order --help lists them. The table is the one place an
// option's name, value, help lines, manual entry, completion and "its output is the result" are
// written.
struct OptionRow {
  OptionKind kind;
  HelpSection section;
  std::string_view short_forms;  // "-l", "-h, -?, /?"; empty for a long option alone
  std::string_view name;         // "--load"; a note's whole left column; empty for a short one
  std::string_view value_name;   // "FILE": the option takes a value; empty: it takes none
  OptionValue value;
  std::string_view help;  // the help lines, separated by '\n'
  LongOption option;      // long options only (the other rows name help, unused)
  bool output_is_result;  // a run with this option prints its result (a failed print fails it)
  std::string_view manual = {};   // long options: its entry in kvoeep(1), roff lines from ".TP"
  std::string_view choices = {};  // OptionValue::choice: the words offered, blank-separated
};

// Every row, in the order of --help.
[[nodiscard]] std::span<const OptionRow> option_table();

// Every long option once, in the order kvoeep(1) describes them (the build writes the page's
// entries from the rows in this order).
[[nodiscard]] std::span<const LongOption> manual_order();

[[nodiscard]] inline bool is_long_option_word(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && arg[1] == '-';
}

// Whether one word names --json: its name or a prefix only it has, either with a value. It
// allocates nothing, so that it can run before the memory reserve is set aside.
[[nodiscard]] bool names_json(std::string_view word);

// Whether --json is anywhere among the words (args[0], the program name, aside): the run's
// standard output is then its JSON result alone, whatever else they hold.
[[nodiscard]] bool json_result_asked(const std::vector<std::string>& args);

// Takes the long option at args[i] and, in the "--name value" form, its value (advancing i).
[[nodiscard]] LongOutcome take_long_option(const std::vector<std::string>& args, std::size_t& i,
                                           CommandLineWords& words, ProgramOptions& options,
                                           Console& console);

// Records an operation word; false, after the message, when it clashes with an earlier one.
// The legacy -l and -s may follow each other (the last one wins); a long one stands alone.
[[nodiscard]] bool note_operation_word(CommandLineWords& words, const std::string& word,
                                       bool is_long, Console& console);

// -d and --device exclude each other; false after the message.
[[nodiscard]] bool note_device_number_word(CommandLineWords& words, const std::string& word,
                                           Console& console);

// Checks, after the last argument, that every option goes with the operation; false after the
// message. Command lines made of legacy words alone are always accepted here.
[[nodiscard]] bool check_combinations(const CommandLineWords& words, const ProgramOptions& options,
                                      Console& console);

// [DDDD:]BB:SS.F in hex, either case; nothing when the text is not such an address.
[[nodiscard]] std::optional<BusAddress> parse_bus_address(std::string_view text);

// The usage of every option, GNU style: what --help prints.
void print_help(Console& console);
void print_version(Console& console);

}  // namespace kvo::app
