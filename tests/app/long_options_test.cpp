// SPDX-License-Identifier: MIT
// The long options: what they record, the words they refuse, and bus addresses.
#include "long_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "capture_console.h"
#include "kvo_version.h"
#include "options.h"
#include "test_support.h"
#include "usage_text.h"

namespace kvo::app {
namespace {

// One command line with everything expected of it. The defaults of the last two fields mean that
// nothing was recorded, so a failing row names an operation or file only where the parser stored
// it before it met the error.
struct LongCase {
  std::vector<std::string> args;  // after the program name
  std::int8_t result;
  std::string output;  // for results 0 and 2: the whole output
  Operation operation = Operation::none;
  std::string file_name = "";
};

TEST(LongOptions, TableOfCommandLines) {
  const std::string absolute = "/tmp/board.bin";
  const LongCase cases[] = {
      {{"--load", absolute}, 0, "", Operation::load, absolute},
      {{"--save=" + absolute}, 0, "", Operation::save, absolute},
      {{"--save=-odd-name"}, 0, "", Operation::save, "-odd-name"},
      {{"--verify", "x.bin", "-d", "2", "-i"}, 0, "", Operation::verify, "x.bin"},
      {{"--list"}, 0, "", Operation::list},
      {{"--capture", "out"}, 0, "", Operation::capture},
      {{"-l", "a", "--changed-only", "--backup", "b"}, 0, "", Operation::load, "a"},
      {{"--load", "a", "-n", "4", "--backup=b"}, 0, "", Operation::load, "a"},
      {{"-s", "a", "--device", "03:00.0"}, 0, "", Operation::save, "a"},
      // Unknown words, missing values, values where none belong.
      {{"--lod", "a"}, 2, "ERROR: Unknown option '--lod'\n"},
      {{"--LOAD", "a"}, 2, "ERROR: Unknown option '--LOAD'\n"},
      {{"--=x"}, 2, "ERROR: Unknown option '--'\n"},
      {{"--bogus=1"}, 2, "ERROR: Unknown option '--bogus'\n"},
      {{"--load"}, 2, "ERROR: Option '--load' needs a value\n"},
      {{"--load="}, 2, "ERROR: Option '--load' needs a value\n"},
      {{"--save", "-d", "1"}, 2, "ERROR: Option '--save' needs a value\n"},
      {{"-l", "a", "--backup", "--changed-only"},
       2,
       "ERROR: Option '--backup' needs a value\n",
       Operation::load,
       "a"},
      {{"--list=yes"}, 2, "ERROR: Option '--list' takes no value\n"},
      {{"--help=me"}, 2, "ERROR: Option '--help' takes no value\n"},
      {{"--list", "--list"}, 2, "ERROR: Option '--list' given twice\n", Operation::list},
      // Exactly one operation.
      {{"--list", "-l", "a"},
       2,
       "ERROR: Option '-l' cannot be combined with '--list'\n",
       Operation::list},
      {{"-S", "a", "--load", "b"},
       2,
       "ERROR: Option '--load' cannot be combined with '-S'\n",
       Operation::save,
       "a"},
      {{"--verify", "a", "--capture", "d"},
       2,
       "ERROR: Option '--capture' cannot be combined with '--verify'\n",
       Operation::verify,
       "a"},
      // Options that do not go with the operation, whatever their order.
      {{"-d", "1", "--device", "02:00.0"},
       2,
       "ERROR: Option '--device' cannot be combined with '-d'\n"},
      {{"--device", "02:00.0", "/D", "1"},
       2,
       "ERROR: Option '/D' cannot be combined with '--device'\n"},
      {{"-i", "--list"},
       2,
       "ERROR: Option '-i' cannot be combined with '--list'\n",
       Operation::list},
      {{"--list", "--device", "02:00.0"},
       2,
       "ERROR: Option '--device' cannot be combined with '--list'\n",
       Operation::list},
      {{"--capture", "d", "-d", "1"},
       2,
       "ERROR: Option '-d' cannot be combined with '--capture'\n",
       Operation::capture},
      {{"--verify", "a", "-n", "4"},
       2,
       "ERROR: Option '-n' cannot be combined with '--verify'\n",
       Operation::verify,
       "a"},
      {{"--changed-only", "-s", "a"},
       2,
       "ERROR: Option '--changed-only' needs '-l' or '--load'\n",
       Operation::save,
       "a"},
      {{"--verify", "a", "--backup", "b"},
       2,
       "ERROR: Option '--backup' needs '-l' or '--load'\n",
       Operation::verify,
       "a"},
      {{"--changed-only"}, 2, "ERROR: Option '--changed-only' needs '-l' or '--load'\n"},
      {{"--device", "02:00.0"},
       2,
       "ERROR: Option '--device' needs an operation (-l, -s, --load, --save or --verify)\n"},
      {{"--device", "02:00"},
       2,
       "ERROR: Invalid device address '02:00' (use BB:SS.F or DDDD:BB:SS.F)\n"},
      {{"-l", "same.bin", "--backup", "same.bin"},
       2,
       "ERROR: Option '--backup' names the file to load\n",
       Operation::load,
       "same.bin"},
      {{"--load", std::string(4096, 'p')},
       2,
       "ERROR: Option '--load': path too long (at most 4095 characters)\n",
       Operation::load},
      // Any unambiguous prefix stands for its option; an ambiguous one names the candidates.
      {{"--sav", "x.bin", "--dev", "04:00.0"}, 0, "", Operation::save, "x.bin"},
      {{"--sa=x.bin", "--ch"},
       2,
       "ERROR: Option '--changed-only' needs '-l' or '--load'\n",
       Operation::save,
       "x.bin"},
      {{"--li", "--j"}, 0, "", Operation::list},
      {{"--l", "a"}, 2, "ERROR: Option '--l' is ambiguous; possibilities: '--list' '--load'\n"},
      {{"--ver"}, 2, "ERROR: Option '--ver' is ambiguous; possibilities: '--version' '--verify'\n"},
      {{"--sav", "a", "--save", "b"},
       2,
       "ERROR: Option '--save' given twice\n",
       Operation::save,
       "a"},
      {{"--list", "--js=1"}, 2, "ERROR: Option '--json' takes no value\n", Operation::list},
      {{"--json", "-s", "a"}, 0, "", Operation::save, "a"},
      // "--" ends the options; the program takes no operands.
      {{"-s", "a", "--"}, 0, "", Operation::save, "a"},
      {{"--"}, 2, test::USAGE_TEXT},
      {{"--list", "--", "x"}, 2, "ERROR: Invalid argument 'x' after '--'\n", Operation::list},
      {{"--", "-s", "a"}, 2, "ERROR: Invalid argument '-s' after '--'\n"},
      {{"-s", "--"}, 2, "ERROR: File name not specified\n", Operation::save},
      {{"--save", "--", "x"}, 2, "ERROR: Option '--save' needs a value\n"},
      // The legacy rules stay: a legacy error comes first, -l/-s may repeat, -i alone is usage.
      {{"-x", "--list"}, 2, "ERROR: Invalid argument '-x'\n"},
      {{"-l", "--load", "a"}, 2, "ERROR: File name not specified\n", Operation::load},
      {{"-l", "a", "-s", "b"}, 0, "", Operation::save, "b"},
      {{"-i"}, 2, test::USAGE_TEXT},
  };
  for (const LongCase& c : cases) {
    std::vector<std::string> args{"kvoeep"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramOptions options;
    test::CaptureConsole console;
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(parse_options(args, options, console), c.result) << where;
    EXPECT_EQ(console.output(), c.output) << where;
    EXPECT_EQ(options.operation, c.operation) << where;
    EXPECT_EQ(options.file_name, c.file_name) << where;
  }
}

// Covers the values that the table above does not compare, using one command line for a load, one
// for a list and one for a capture.
TEST(LongOptions, RecordWhatTheyAskFor) {
  ProgramOptions options;
  test::CaptureConsole console;
  // The address mixes upper and lower case and spells out domain 0000, and its numbers are
  // hexadecimal: "1F:1e.7" must give bus 31, slot 30 and function 7. An assertion is used because
  // the checks below mean nothing after a failed parse.
  ASSERT_EQ(parse_options({"kvoeep", "--load=a.bin", "--device", "0000:1F:1e.7", "--changed-only",
                           "--backup", "/tmp/b.bin"},
                          options, console),
            0)
      << console.output();
  // Must stop the test when empty, since the next lines dereference the address.
  ASSERT_TRUE(options.device_address);
  EXPECT_EQ(options.device_address->bus, 0x1F);
  EXPECT_EQ(options.device_address->slot, 0x1E);
  EXPECT_EQ(options.device_address->function, 7);
  // -1 means that no device number was given: --device fills device_address alone and does not
  // turn the address into a number.
  EXPECT_EQ(options.device_number, -1);
  EXPECT_TRUE(options.changed_only);
  EXPECT_EQ(options.backup_file, "/tmp/b.bin");
  EXPECT_FALSE(options.json);

  // A second set of options is needed because a command line takes exactly one operation, and the
  // first set already holds a load.
  ProgramOptions listing;
  ASSERT_EQ(parse_options({"kvoeep", "--list", "--json"}, listing, console), 0);
  EXPECT_TRUE(listing.json);

  ProgramOptions capture;
  ASSERT_EQ(parse_options({"kvoeep", "--capture=/tmp/m"}, capture, console), 0);
  // The directory has its own field; the table above expects file_name to stay empty for a
  // capture.
  EXPECT_EQ(capture.capture_dir, "/tmp/m");
}

// --page-size takes a power of two from 2 to 256, in decimal, and goes only with a load.
TEST(LongOptions, PageSizeIsAPowerOfTwoForALoad) {
  struct PageCase {
    std::vector<std::string> args;
    std::int8_t result;
    std::string output;
    std::uint16_t page_size;
  };
  const PageCase cases[] = {
      {{"-l", "a", "--page-size", "2"}, 0, "", 2},
      {{"--load=a", "--page-size=16"}, 0, "", 16},
      {{"-l", "a", "--page-size", "256"}, 0, "", 256},
      {{"-l", "a"}, 0, "", 0},
      {{"-l", "a", "--page-size", "-16"}, 2, "ERROR: Option '--page-size' needs a value\n", 0},
      {{"-l", "a", "--page-size="}, 2, "ERROR: Option '--page-size' needs a value\n", 0},
      {{"-s", "a", "--page-size", "16"},
       2,
       "ERROR: Option '--page-size' needs '-l' or '--load'\n",
       16},
      {{"--verify", "a", "--page-size", "16"},
       2,
       "ERROR: Option '--page-size' needs '-l' or '--load'\n",
       16},
  };
  std::vector<PageCase> all(std::begin(cases), std::end(cases));
  for (const char* bad : {"0", "1", "24", "512", "0x10", "16k", "1024", "0016", "+16", " 16"}) {
    all.push_back(
        {{"-l", "a", "--page-size", bad},
         2,
         std::string("ERROR: Invalid page size '") + bad + "' (a power of two from 2 to 256)\n",
         0});
  }
  for (const PageCase& c : all) {
    std::vector<std::string> args{"kvoeep"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramOptions options;
    test::CaptureConsole console;
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(parse_options(args, options, console), c.result) << where;
    EXPECT_EQ(console.output(), c.output) << where;
    EXPECT_EQ(options.page_size, c.page_size) << where;
  }
}

// Either option ends the parsing at once. The unknown "--bogus" after it is therefore not
// reported, and a load given before it does not change the result.
TEST(LongOptions, HelpAndVersionEndTheParsingLikeTheLegacyHelp) {
  // "--he" is the shortened form: no other option starts that way, so it must act as --help.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"kvoeep", "--help"},
                                               {"kvoeep", "-l", "a", "--help", "--bogus"},
                                               {"kvoeep", "--he"}}) {
    ProgramOptions options;
    test::CaptureConsole console;
    EXPECT_EQ(parse_options(args, options, console), OPTIONS_HELP);
    const std::string& out = console.output();
    // Stops here on a wrong first line, which would otherwise bring a failure for many of the
    // words below.
    ASSERT_TRUE(out.starts_with("Usage: kvoeep [OPTION]...\n")) << out;
    // Looks for fragments, not the full text, so the wording around them can change freely. An
    // option dropped from the help fails, and a new option needs its own entry here to be covered.
    for (const char* word :
         {"-l, --load FILE", "-s, --save FILE", "--verify FILE", "--list", "--json",
          "--device BB:SS.F", "-d NUMBER", "-n COUNT", "-i ", "--changed-only", "--backup FILE",
          "--capture DIR", "-h, -?, /?", "--help", "--version", "\"--\" ends the options",
          "  6  EEPROM chip not present", "man kvoeep"}) {
      EXPECT_NE(out.find(word), std::string::npos) << word;
    }
    std::istringstream text(out);
    // Every help line must fit a terminal 80 columns wide. getline removes the line break, so a
    // line of exactly 80 characters still passes.
    for (std::string line; std::getline(text, line);) EXPECT_LE(line.size(), 80u) << line;
  }
  ProgramOptions options;
  test::CaptureConsole console;
  // Version shares the result code of help, so only the output tells them apart. It must match
  // completely, which also shows that "--bogus" added no error text.
  EXPECT_EQ(parse_options({"kvoeep", "--version", "--bogus"}, options, console), OPTIONS_HELP);
  EXPECT_EQ(console.output(), test::VERSION_TEXT);
}

// The option rows of --help as the operator reads them, written out by hand: each help text in
// its column, a long one carried on under it, the sections in their order.
TEST(LongOptions, HelpSetsEachOptionBesideItsHelp) {
  const std::string rows =
      "One operation:\n"
      "  -l, --load FILE       load FILE into the EEPROM, verifying every value\n"
      "  -s, --save FILE       save the EEPROM into FILE\n"
      "      --verify FILE     compare the EEPROM with FILE and write nothing\n"
      "      --list            list the KVO devices, one tab-separated line each\n"
      "      --list --json     the same list as one JSON document\n"
      "      --capture DIR     capture this machine into DIR as a machine file\n"
      "      --json            with any operation: its result as one JSON object on\n"
      "                        standard output, every other line on standard error\n"
      "\n"
      "With a load, a save or a verify:\n"
      "  -d NUMBER             select device NUMBER of the list instead of asking\n"
      "      --device BB:SS.F  select the device at this bus address instead\n"
      "  -i                    go on when the chip reports no EEPROM\n"
      "  -n COUNT              save COUNT extra bytes after the chip's own portion\n"
      "                        (not with --verify; with a load it sizes the backup)\n"
      "      --changed-only    with a load: write only the values that differ\n"
      "      --backup FILE     with a load: save the EEPROM into FILE first\n"
      "      --page-size N     with a load on 0x2350/0x2351: bytes per EEPROM write\n"
      "                        command, a power of two from 2 to 256\n"
      "\n"
      "  -h, -?, /?            the usage text of the batch-file options\n"
      "      --help            this help\n"
      "      --version         the version and the licence\n"
      "\n"
      "The one-letter options";
  test::CaptureConsole console;
  print_help(console);
  const std::string& out = console.output();
  const std::size_t start = out.find("One operation:\n");
  ASSERT_NE(start, std::string::npos) << out;
  EXPECT_EQ(out.substr(start, rows.size()), rows);
}

// kvoeep(1) as the build writes it: every long option's entry from its row, whole and at the
// start of a line, in the page's order, and nothing left of the line that held their place.
TEST(LongOptions, ManualPageHoldsEachEntryOfTheTableInItsOrder) {
  const std::string page =
      test::read_text(std::filesystem::path(KVOEEP_BINARY).parent_path() / "doc" / "kvoeep.1");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.find("@LONG_OPTION_ENTRIES@"), std::string::npos);
  EXPECT_EQ(page.find("the build writes the long options"), std::string::npos);
  std::size_t last = 0;
  for (LongOption option : manual_order()) {
    for (const OptionRow& row : option_table()) {
      if (row.kind != OptionKind::long_option || row.option != option) continue;
      std::string entry(row.manual);
      constexpr std::string_view VERSION = "@PROJECT_VERSION@";
      for (std::size_t at = entry.find(VERSION); at != std::string::npos;
           at = entry.find(VERSION)) {
        entry.replace(at, VERSION.size(), KVOEEP_VERSION);
      }
      const std::size_t at = page.find("\n" + entry);
      ASSERT_NE(at, std::string::npos) << row.name;
      EXPECT_GT(at, last) << row.name << " out of the page's order";
      last = at;
    }
  }
}

// Checks the address parser directly, without a command line around it.
TEST(BusAddress, AcceptsWhatLspciWritesAndNothingElse) {
  struct AddressCase {
    std::string text;
    bool valid;
    // The defaults let a refused row give only its text and the flag, and match the domain of 0
    // that is assumed when the text has none.
    unsigned domain = 0, bus = 0, slot = 0, function = 0;
  };
  // Numbers are hexadecimal in either case, and leading zeros may be left out, as in "2:3.1". The
  // limits are 0xFF for the bus, 0x1F for the slot and 7 for the function, so slot "20", which is
  // 32, is refused. "00000" is refused as a domain although its value is 0, so the number of
  // digits counts too. Empty fields, extra fields and a trailing space are all refused.
  const AddressCase cases[] = {
      {"02:00.0", true, 0, 2, 0, 0},
      {"0000:02:00.0", true, 0, 2, 0, 0},
      {"ff:1f.7", true, 0, 0xFF, 0x1F, 7},
      {"2:3.1", true, 0, 2, 3, 1},
      {"0001:02:00.0", true, 1, 2, 0, 0},
      {"AB:0C.4", true, 0, 0xAB, 0x0C, 4},
      {"02:20.0", false},
      {"02:00.8", false},
      {"100:00.0", false},
      {"02:00", false},
      {"02.00.0", false},
      {"02:00.0.1", false},
      {"0:0:02:00.0", false},
      {"00000:02:00.0", false},
      {":00.0", false},
      {"02:.0", false},
      {"02:00.", false},
      {"g2:00.0", false},
      {"", false},
      {"02:00.0 ", false},
  };
  for (const AddressCase& c : cases) {
    const auto address = parse_bus_address(c.text);
    // Ends the test at the first row where acceptance differs, so the comparisons below run only
    // on a row that is meant to be valid and has a value.
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    // A row that was rightly refused has no fields to compare, and reading them from the empty
    // result would be undefined.
    if (!address) continue;
    EXPECT_EQ(address->domain, c.domain) << c.text;
    EXPECT_EQ(address->bus, c.bus) << c.text;
    EXPECT_EQ(address->slot, c.slot) << c.text;
    EXPECT_EQ(address->function, c.function) << c.text;
  }
}

// Any word that names --json makes the whole run's standard output its JSON result, even a
// command line that does not parse; a value that merely holds the text does not.
TEST(LongOptions, JsonResultAskedByAnyWordThatNamesIt) {
  const struct {
    std::vector<std::string> args;
    bool asked;
  } cases[] = {
      {{"kvoeep", "--verify", "a", "--json"}, true},
      {{"kvoeep", "--js", "--bogus"}, true},
      {{"kvoeep", "--json=1"}, true},
      {{"kvoeep", "-s", "a", "--", "--json"}, true},
      {{"kvoeep", "--backup=--json", "-l", "a"}, false},
      {{"kvoeep", "--jsonx"}, false},
      {{"kvoeep", "-json"}, false},
      {{"--json"}, false},  // the program name is never looked at
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_result_asked(c.args), c.asked) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace kvo::app
