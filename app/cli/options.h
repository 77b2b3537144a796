// SPDX-License-Identifier: MIT
// Command-line options and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console.h"

namespace kvo::app {

// What the run does. Every place that acts on it switches over all values, so the compiler
// names each place a new operation must be handled.
enum class Operation : std::uint8_t {
  none,     // no operation given: the usage text
  save,     // -s, --save FILE
  load,     // -l, --load FILE
  verify,   // --verify FILE
  list,     // --list
  capture,  // --capture DIR
};

// --list and --capture take no device, no -i and no byte count.
[[nodiscard]] constexpr bool stands_alone(Operation operation) {
  switch (operation) {
    case Operation::list:
    case Operation::capture:
      return true;
    case Operation::none:
    case Operation::save:
    case Operation::load:
    case Operation::verify:
      return false;
  }
  return false;
}

// Whether -n may go with the operation (the operation's absence is the usage text's business).
[[nodiscard]] constexpr bool takes_byte_count(Operation operation) {
  switch (operation) {
    case Operation::none:
    case Operation::save:
    case Operation::load:
      return true;
    case Operation::verify:
    case Operation::list:
    case Operation::capture:
      return false;
  }
  return false;
}

// Each long option (its row in the option table of long_options.cpp says the rest). The switches
// over it have no default, so the compiler names every place a new one must be decided; an
// ambiguous prefix names its candidates in this order.
enum class LongOption {
  help,
  version,
  list,
  json,
  changed_only,
  load,
  save,
  verify,
  capture,
  device,
  backup,
  page_size
};

inline constexpr std::size_t FILE_NAME_CAPACITY = 200;  // including the terminating zero
inline constexpr std::size_t PATH_CAPACITY = 4096;      // a long option's path, likewise

// A PCI function's bus address as lspci writes it: [DDDD:]BB:SS.F.
struct BusAddress {
  std::uint16_t domain = 0;
  std::uint8_t bus = 0;
  std::uint8_t slot = 0;
  std::uint8_t function = 0;
};

struct ProgramOptions {
  Operation operation = Operation::none;
  std::uint8_t ignore_missing_eeprom = 0;
  std::string file_name;  // at most FILE_NAME_CAPACITY - 1 characters
  std::uint16_t extra_byte_count = 0;
  std::int64_t device_number = -1;           // -d minus one; -1: none (interactive selection)
  std::optional<BusAddress> device_address;  // --device: select by bus address instead
  bool changed_only = false;                 // --changed-only: a load writes only what differs
  std::string backup_file;                   // --backup: saved before a load writes anything
  std::uint16_t page_size = 0;    // --page-size: bytes per SPI write command; 0: the part's page
  std::string capture_dir;        // --capture
  bool json = false;              // --json: --list as one JSON document
  bool output_is_result = false;  // an option whose row says so: what the run prints is its result
};

// device_number after a negative -d value, which no device carries: selects nothing.
inline constexpr std::int64_t DEVICE_NUMBER_OUT_OF_RANGE = INT64_MIN;

inline constexpr std::int8_t OPTIONS_GO_ON = 0;
inline constexpr std::int8_t OPTIONS_ERROR = 2;
inline constexpr std::int8_t OPTIONS_HELP = -1;  // help or version printed: exit 0

// args[0] is the program name and is never examined.
[[nodiscard]] std::int8_t parse_options(const std::vector<std::string>& args,
                                        ProgramOptions& options, Console& console);
void print_usage(Console& console);

}  // namespace kvo::app
