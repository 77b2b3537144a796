// Command-line options and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console.h"

namespace kvo::app {

inline constexpr std::uint8_t OPERATION_SAVE = 0;
inline constexpr std::uint8_t OPERATION_LOAD = 1;
inline constexpr std::uint8_t OPERATION_NONE = 4;
inline constexpr std::uint8_t OPERATION_LIST = 5;       // --list
inline constexpr std::uint8_t OPERATION_VERIFY = 6;     // --verify FILE
inline constexpr std::uint8_t OPERATION_CAPTURE = 7;    // --capture DIR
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
  std::uint8_t operation = OPERATION_NONE;
  std::uint8_t ignore_missing_eeprom = 0;
  std::string file_name;  // at most FILE_NAME_CAPACITY - 1 characters
  std::uint16_t extra_byte_count = 0;
  std::int8_t device_number = -1;            // -1: no device number (interactive selection)
  std::optional<BusAddress> device_address;  // --device: select by bus address instead
  bool changed_only = false;                 // --changed-only: a load writes only what differs
  std::string backup_file;                   // --backup: saved before a load writes anything
  std::string capture_dir;                   // --capture
  bool json = false;                         // --json: --list as one JSON document
};

// device_number after a -d value no device can carry (negative, or above 255): selects nothing.
inline constexpr std::int8_t DEVICE_NUMBER_OUT_OF_RANGE = INT8_MIN;

inline constexpr std::int8_t OPTIONS_GO_ON = 0;
inline constexpr std::int8_t OPTIONS_ERROR = 2;
inline constexpr std::int8_t OPTIONS_HELP = -1;  // help or version printed: exit 0

// args[0] is the program name and is never examined.
[[nodiscard]] std::int8_t parse_options(const std::vector<std::string>& args,
                                        ProgramOptions& options, Console& console);
void print_usage(Console& console);

}  // namespace kvo::app
