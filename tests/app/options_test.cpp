// SPDX-License-Identifier: MIT
// Parsing of the command line: results, recorded options and messages.
#include "options.h"

#include <gtest/gtest.h>

#include "capture_console.h"
#include "usage_text.h"

namespace kvo::app {
namespace {

struct ParseCase {
  std::vector<std::string> args;  // after the program name
  std::int8_t result;
  std::string output;  // "usage" stands for the usage text
  Operation operation = Operation::none;
  std::string file_name = "";
  std::uint16_t extra = 0;
  std::int64_t device = -1;
  std::uint8_t ignore = 0;
};

std::string expected_output(const std::string& text) {
  return text == "usage" ? test::USAGE_TEXT : text;
}

TEST(ParseOptions, TableOfCommandLines) {
  const std::string long_name(200, 'f');
  const std::string longest_name(199, 'f');
  const ParseCase cases[] = {
      {{"-l", "image.bin"}, 0, "", Operation::load, "image.bin"},
      {{"-s", "out.bin", "-n", "5"}, 0, "", Operation::save, "out.bin", 5},
      {{"-L", "IMAGE.BIN"}, 0, "", Operation::load, "IMAGE.BIN"},
      {{"/S", "x"}, 0, "", Operation::save, "x"},
      {{"-l", "a.bin", "-s", "b.bin"}, 0, "", Operation::save, "b.bin"},
      {{"-l", "a", "-d", "1"}, 0, "", Operation::load, "a", 0, 0},
      {{"-l", "a", "-d", "3", "-d", "2"}, 0, "", Operation::load, "a", 0, 1},
      {{"-l", "a", "-d", "0"}, 0, "", Operation::load, "a", 0, -1},
      {{"-l", "a", "-d", "255"}, 0, "", Operation::load, "a", 0, 254},
      {{"-l", "a", "-d", "257"}, 0, "", Operation::load, "a", 0, 256},
      {{"-l", "a", "-d", "4294967297"}, 0, "", Operation::load, "a", 0, 4294967296},
      {{"-l", "a", "-d", " \t+7"}, 0, "", Operation::load, "a", 0, 6},
      {{"-l", "a", "-d", " -255"}, 0, "", Operation::load, "a", 0, DEVICE_NUMBER_OUT_OF_RANGE},
      {{"-l", "a", "-d", "abc"}, 0, "", Operation::load, "a", 0, -1},
      {{"-l", "a", "-d", " "}, 0, "", Operation::load, "a", 0, -1},
      {{"-l", "a", "-n", "65535"}, 0, "", Operation::load, "a", 0xFFFF},
      {{"-l", "a", "/I"}, 0, "", Operation::load, "a", 0, -1, 1},
      {{"-l", longest_name}, 0, "", Operation::load, longest_name},
      {{}, 2, "usage"},
      {{"-i"}, 2, "usage", Operation::none, "", 0, -1, 1},
      {{"-l", ""}, 2, "usage", Operation::load},
      {{"-l"}, 2, "ERROR: File name not specified\n", Operation::load},
      {{"-l", "-i"}, 2, "ERROR: File name not specified\n", Operation::load},
      {{"-s", "/x"}, 2, "ERROR: File name not specified\n", Operation::save},
      {{"-l", "a", "-n"}, 2, "ERROR: Extra byte count not specified\n", Operation::load, "a"},
      {{"-l", "a", "-d", "-1"}, 2, "ERROR: Device number not specified\n", Operation::load, "a"},
      {{"-l", "a", "-n", "0"}, 2, "ERROR: Invalid extra byte count\n", Operation::load, "a"},
      {{"-l", "a", "-n", "abc"}, 2, "ERROR: Invalid extra byte count\n", Operation::load, "a"},
      {{"-l", "a", "-n", "65536"}, 2, "ERROR: Invalid extra byte count\n", Operation::load, "a"},
      {{"-l", "a", "-n", "65537"}, 2, "ERROR: Invalid extra byte count\n", Operation::load, "a"},
      {{"-l", "a", "-n", "99999999999999999999"},
       2,
       "ERROR: Invalid extra byte count\n",
       Operation::load,
       "a"},
      {{"-l", "a", "-n", " -5"}, 2, "ERROR: Invalid extra byte count\n", Operation::load, "a"},
      {{"image.bin"}, 2, "ERROR: Invalid argument 'image.bin'\n"},
      {{"-lfile"}, 2, "ERROR: Invalid argument '-lfile'\n"},
      {{"-x", "-h"}, 2, "ERROR: Invalid argument '-x'\n"},
      {{"-h", "-x"}, -1, "usage"},
      {{"-l", "a", "/?"}, -1, "usage", Operation::load, "a"},
      {{"-H"}, -1, "usage"},
      {{"-l", long_name},
       2,
       "ERROR: File name too long (at most 199 characters)\n",
       Operation::load},
  };
  std::vector<ParseCase> all(std::begin(cases), std::end(cases));
  // Anything after the digits: a bus address or an ID is refused, not read as its first number.
  for (const char* bad : {"03:00.0", "2c6f:4726", "ab:00.0", " +7x", "3 "}) {
    all.push_back({{"-l", "a", "-d", bad},
                   2,
                   std::string("ERROR: Invalid device number '") + bad +
                       "' (a bus address goes with --device)\n",
                   Operation::load,
                   "a"});
  }
  for (const ParseCase& c : all) {
    std::vector<std::string> args{"kvoeep"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramOptions options;
    test::CaptureConsole console;
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(parse_options(args, options, console), c.result) << where;
    EXPECT_EQ(console.output(), expected_output(c.output)) << where;
    EXPECT_EQ(options.operation, c.operation) << where;
    EXPECT_EQ(options.file_name, c.file_name) << where;
    EXPECT_EQ(options.extra_byte_count, c.extra) << where;
    EXPECT_EQ(options.device_number, c.device) << where;
    EXPECT_EQ(options.ignore_missing_eeprom, c.ignore) << where;
  }
}

TEST(ParseOptions, ProgramNameIsNeverExamined) {
  ProgramOptions options;
  test::CaptureConsole console;
  // Were the first element parsed, "-h" would give -1 and the usage text; 0 shows that parsing
  // began at "-l".
  EXPECT_EQ(parse_options({"-h", "-l", "x"}, options, console), 0);
  EXPECT_EQ(console.output(), "");
}

}  // namespace
}  // namespace kvo::app
