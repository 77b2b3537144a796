// SPDX-License-Identifier: MIT
// Parsing of the command line into ProgramOptions, and the usage text.
#include "options.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "kvo_version.h"
#include "long_options.h"

namespace kvo::app {
namespace {

enum class Pending { none, file_name, extra_byte_count, device_number };

constexpr std::string_view END_OF_OPTIONS = "--";

// Compares an argument with an option word, ignoring the case of letters.
bool is_word(std::string_view arg, std::string_view word) {
  if (arg.size() != word.size()) return false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(arg[i])) != word[i]) return false;
  }
  return true;
}

bool is_option(std::string_view arg, char letter) {
  const char slash[] = {'/', letter, 0};
  const char dash[] = {'-', letter, 0};
  return is_word(arg, slash) || is_word(arg, dash);
}

// Decimal number as the C library reads it: leading blanks, a sign, digits up to the first
// other character; no digits gives 0. The magnitude saturates instead of wrapping, so a huge
// number never comes out small.
std::int64_t read_decimal(std::string_view text) {
  constexpr std::int64_t SATURATED = 1'000'000'000'000;
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t number = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    number = std::min(number * 10 + (text[i] - '0'), SATURATED);
  }
  return negative ? -number : number;
}

// -d: 0 (or a value without digits) leaves the choice to the operator; a negative number
// selects nothing. Nothing else may follow the digits, so a bus address ("03:00.0") or an ID
// ("2c6f:4726") is refused rather than read as the number it begins with.
std::optional<std::int64_t> device_number_from(std::string_view text) {
  const auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  if (std::none_of(text.begin(), text.end(), is_digit)) return -1;
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size() ||
      !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), is_digit)) {
    return std::nullopt;
  }
  const std::int64_t number = read_decimal(text);
  if (number == 0) return -1;
  if (number < 0) return DEVICE_NUMBER_OUT_OF_RANGE;
  return number - 1;
}

void print_missing(Console& console, Pending pending) {
  switch (pending) {
    case Pending::file_name:
      print(console, "ERROR: File name not specified\n");
      break;
    case Pending::extra_byte_count:
      print(console, "ERROR: Extra byte count not specified\n");
      break;
    case Pending::device_number:
      print(console, "ERROR: Device number not specified\n");
      break;
    case Pending::none:
      break;
  }
}

// Takes the value of a pending option; false after printing an error.
bool take_value(Console& console, Pending pending, const std::string& arg,
                ProgramOptions& options) {
  if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
    print_missing(console, pending);
    return false;
  }
  switch (pending) {
    case Pending::file_name:
      if (arg.size() >= FILE_NAME_CAPACITY) {
        print(console, "ERROR: File name too long (at most %zu characters)\n",
              FILE_NAME_CAPACITY - 1);
        return false;
      }
      options.file_name = arg;
      return true;
    case Pending::extra_byte_count: {
      const std::int64_t count = read_decimal(arg);  // 0 and what 16 bits cannot hold are refused
      if (count <= 0 || count > UINT16_MAX) {
        print(console, "ERROR: Invalid extra byte count\n");
        return false;
      }
      options.extra_byte_count = static_cast<std::uint16_t>(count);
      return true;
    }
    case Pending::device_number: {
      const std::optional<std::int64_t> number = device_number_from(arg);
      if (!number) {
        print(console, "ERROR: Invalid device number '%s' (a bus address goes with --device)\n",
              arg.c_str());
        return false;
      }
      options.device_number = *number;
      return true;
    }
    case Pending::none:
      break;
  }
  return true;
}

// An operation and the file or folder it needs; without them the run prints the usage text.
bool has_its_argument(const ProgramOptions& options) {
  switch (options.operation) {
    case Operation::none:
      return false;
    case Operation::save:
    case Operation::load:
    case Operation::verify:
      return !options.file_name.empty();
    case Operation::list:
      return true;
    case Operation::capture:
      return !options.capture_dir.empty();
  }
  return false;
}

}  // namespace

std::int8_t parse_options(const std::vector<std::string>& args, ProgramOptions& options,
                          Console& console) {
  Pending pending = Pending::none;
  CommandLineWords words;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (pending != Pending::none) {
      if (!take_value(console, pending, arg, options)) return OPTIONS_ERROR;
      pending = Pending::none;
    } else if (arg == END_OF_OPTIONS) {
      if (i + 1 < args.size()) {  // the program takes no operands
        print(console, "ERROR: Invalid argument '%s' after '--'\n", args[i + 1].c_str());
        return OPTIONS_ERROR;
      }
    } else if (is_long_option_word(arg)) {
      const LongOutcome outcome = take_long_option(args, i, words, options, console);
      if (outcome == LongOutcome::printed) return OPTIONS_HELP;
      if (outcome == LongOutcome::error) return OPTIONS_ERROR;
    } else if (is_option(arg, '?') || is_option(arg, 'h')) {
      print_usage(console);
      return OPTIONS_HELP;
    } else if (is_option(arg, 'l') || is_option(arg, 's')) {
      if (!note_operation_word(words, arg, false, console)) return OPTIONS_ERROR;
      options.operation = is_option(arg, 'l') ? Operation::load : Operation::save;
      pending = Pending::file_name;
    } else if (is_option(arg, 'n')) {
      words.extra_byte_count = arg;
      pending = Pending::extra_byte_count;
    } else if (is_option(arg, 'd')) {
      if (!note_device_number_word(words, arg, console)) return OPTIONS_ERROR;
      pending = Pending::device_number;
    } else if (is_option(arg, 'i')) {
      words.ignore_missing = arg;
      options.ignore_missing_eeprom = 1;
    } else {
      print(console, "ERROR: Invalid argument '%s'\n", arg.c_str());
      return OPTIONS_ERROR;
    }
  }
  if (pending != Pending::none) {
    print_missing(console, pending);
    return OPTIONS_ERROR;
  }
  if (!check_combinations(words, options, console)) return OPTIONS_ERROR;
  if (!has_its_argument(options)) {
    print_usage(console);
    return OPTIONS_ERROR;
  }
  return OPTIONS_GO_ON;
}

void print_usage(Console& console) {
  print(console,
        "\n"
        "KvoEep.exe v%s - EEPROM file utility for KVO devices.\n"
        "\n"
        "  Usage: KvoEep -l|-s file_name [-d device_num] [-n byte_count] [-i] [-h|-?]\n"
        "\n"
        "  Options:\n"
        "     -l | -s        Load (-l) file to EEPROM -OR- Save (-s) EEPROM to file\n"
        "     file_name      Specifies the file to load or save\n"
        "     -d device_num  Specifies device number to select\n"
        "     -n byte_count  Number of extra bytes (after KVO portion) to save to file\n"
        "     -i             Ignore & continue if KVO chip reports EEPROM not present\n"
        "     -h or -?       This help screen\n"
        "\n"
        "  Exit codes (for DOS ERRORLEVEL):\n"
        "         %d          EEPROM operation ok\n"
        "         %d          Attempted to execute in non-DOS environment\n"
        "         %d          Command-line error\n"
        "         %d          Invalid device selection\n"
        "         %d          Device open error\n"
        "         %d          EEPROM operation failed\n"
        "         %d          EEPROM chip not present\n",
        KVOEEP_VERSION, 0, 1, 2, 3, 4, 5, 6);
}

}  // namespace kvo::app
