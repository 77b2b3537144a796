// Command-line options and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"

namespace kvo::app {

inline constexpr std::uint8_t OPERATION_SAVE = 0;
inline constexpr std::uint8_t OPERATION_LOAD = 1;
inline constexpr std::uint8_t OPERATION_NONE = 4;
inline constexpr std::size_t FILE_NAME_CAPACITY = 200;  // including the terminating zero
inline constexpr int PROGRAM_VERSION_MAJOR = 1;
inline constexpr int PROGRAM_VERSION_MINOR = 1;
inline constexpr int PROGRAM_VERSION_REVISION = 1;

struct ProgramOptions {
  std::uint8_t operation = OPERATION_NONE;
  std::uint8_t ignore_missing_eeprom = 0;
  std::string file_name;  // at most FILE_NAME_CAPACITY - 1 characters
  std::uint16_t extra_byte_count = 0;
  std::int8_t device_number = -1;  // -1: no device number (interactive selection)
};

// device_number after a -d value no device can carry (negative, or above 255): selects nothing.
inline constexpr std::int8_t DEVICE_NUMBER_OUT_OF_RANGE = INT8_MIN;

inline constexpr std::int8_t OPTIONS_GO_ON = 0;
inline constexpr std::int8_t OPTIONS_ERROR = 2;
inline constexpr std::int8_t OPTIONS_HELP = -1;

// args[0] is the program name and is never examined.
[[nodiscard]] std::int8_t parse_options(const std::vector<std::string>& args,
                                        ProgramOptions& options, Console& console);
void print_usage(Console& console);

}  // namespace kvo::app
