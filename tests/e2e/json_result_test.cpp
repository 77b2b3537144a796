// SPDX-License-Identifier: MIT
// --json with every operation: standard output is one JSON object with the documented keys,
// whatever the run meets; every human line goes to standard error.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "eeprom_images.h"
#include "test_support.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// check_shape compares this list with the keys in the order they were printed, which ordered_json
// keeps when it parses. A key that is added, dropped or moved therefore fails every case, not only
// the one that uses it.
const std::vector<std::string> KEYS = {"operation", "address",  "chip_type", "result",
                                       "exit_code", "bytes",    "changed",   "differences",
                                       "backup",    "messages", "seconds"};

// A copy of the bundled bench: 4726 at 02:00.0, 2350 at 03:00.0, 2620 at 04:00.0.
class JsonBench {
 public:
  // The cases run on a copy because loads rewrite the EEPROM images and one case edits bench.toml;
  // the examples in the source tree must stay as they are for the next bench.
  JsonBench() {
    fs::copy(fs::path(KVO_SOURCE_DIR) / "examples", dir_.path(), fs::copy_options::recursive);
  }
  // Runs share the bench's folder, so a file saved by one run is there for the next, and relative
  // names such as sw.bin resolve inside it.
  SeparateRun run(const std::vector<std::string>& args,
                  std::map<std::string, std::optional<std::string>> env = {}) const {
    // emplace leaves an existing entry alone, so a caller that passes its own KVOEEP_MACHINE keeps
    // it.
    env.emplace("KVOEEP_MACHINE", (dir_ / "bench.toml").string());
    return run_kvoeep_apart(args, env, dir_.path());
  }
  [[nodiscard]] fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
};

// The parser stores a non-negative whole number as unsigned, so a negative count or one printed as
// 12.0 is refused here. Null stands for a count the run never reached or does not have.
bool is_count(const Json& value) {
  return value.is_null() || value.is_number_unsigned();
}

// What every result holds, whatever the case: one object on one line, every key in its order
// with a value of its kind, the exit code the process ended with, and messages that are the
// run's ERROR: and WARNING: lines on standard error.
void check_shape(const SeparateRun& r, const Json& result) {
  // A failed ASSERT returns from this helper only; the caller still goes on to compare the values
  // its case expects.
  ASSERT_TRUE(result.is_object());
  // The first newline must also be the last character: for "{}\n" find gives 2 and size() - 1 is
  // 2.
  EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line";
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, KEYS);
  const auto string_or_null = [](const Json& v) { return v.is_null() || v.is_string(); };
  EXPECT_TRUE(string_or_null(result["operation"]));
  // The address carries its four-digit domain, as in 0000:04:00.0, even when the command line gave
  // the short form 04:00.0.
  EXPECT_TRUE(result["address"].is_null() ||
              std::regex_match(result["address"].get<std::string>(),
                               std::regex("[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7]")));
  EXPECT_TRUE(result["chip_type"].is_null() ||
              std::regex_match(result["chip_type"].get<std::string>(), std::regex("[0-9A-F]{4}")));
  EXPECT_EQ(result["exit_code"], r.exit_code);
  // Exit code 7 is a verify that ran to its end and found differences, so it has a verdict of its
  // own; the other non-zero codes count as failures.
  const char* verdict = r.exit_code == 0 ? "ok" : r.exit_code == 7 ? "differs" : "failed";
  EXPECT_EQ(result["result"], verdict);
  EXPECT_TRUE(is_count(result["bytes"]));
  EXPECT_TRUE(is_count(result["changed"]));
  EXPECT_TRUE(result["differences"].is_null() || result["differences"].is_array());
  // Iterating over a JSON null runs zero times, so results without a comparison pass through this
  // loop untouched.
  for (const Json& d : result["differences"]) {
    ASSERT_EQ(d.size(), 3u);
    EXPECT_TRUE(d["offset"].is_number_unsigned());
    // Two digits are a single byte, as the whole-EEPROM chip reports, and eight digits are a
    // four-byte value of a register image.
    EXPECT_TRUE(std::regex_match(d["eeprom"].get<std::string>(), std::regex("[0-9A-F]{2,8}")));
    // Both sides show the same number of bytes, so their digits can be compared place by place.
    EXPECT_EQ(d["file"].get<std::string>().size(), d["eeprom"].get<std::string>().size());
  }
  EXPECT_TRUE(string_or_null(result["backup"]));
  ASSERT_TRUE(result["messages"].is_array());
  for (const Json& m : result["messages"]) {
    const std::string text = m.get<std::string>();
    // The newline in the search makes the message run to the end of its printed line. The start is
    // left open, because an error can follow the progress figure on the same line.
    EXPECT_TRUE(r.errors.find("ERROR: " + text + "\n") != std::string::npos ||
                r.errors.find("WARNING: " + text + "\n") != std::string::npos)
        << text;
  }
  EXPECT_TRUE(result["seconds"].is_null() || result["seconds"].is_number());
  if (r.exit_code != 0) {
    char halt[64];
    std::snprintf(halt, sizeof halt, "  -- KvoEep halted (error %02d) --\n", r.exit_code);
    // The halt line has to be the last thing on standard error, with the code padded to two
    // digits: exit code 5 gives "(error 05)".
    EXPECT_TRUE(r.errors.ends_with(halt)) << r.errors;
  }
}

// The register file of the switch with the value at offset 0x10 changed.
void switch_file_with_one_change(const JsonBench& bench) {
  // The save makes the file equal to what the EEPROM holds, so the byte flipped below is the only
  // difference a later load can find.
  ASSERT_EQ(bench.run({"-s", "sw.bin", "-d", "3"}).exit_code, 0);
  auto file = read_bytes(bench / "sw.bin");
  // Byte 0x13 is the last of the four-byte value at 0x10 to 0x13, so one flipped bit makes exactly
  // one changed value.
  file[0x13] ^= 0x20;
  write_bytes(bench / "sw.bin", file);
}

// One row of the table: prepare sets up the bench, args are run on it, then the exit code and the
// fixed keys are compared, and also looks at what a plain comparison cannot express.
struct JsonCase {
  const char* name;
  std::function<void(const JsonBench&)> prepare;
  std::vector<std::string> args;
  int exit_code;
  // A row that lists a key with none demands null; a key left out gets only the checks of
  // check_shape. A text in braces of its own, as under messages, becomes an array of one.
  Json expected;  // the keys whose values the case fixes
  std::function<void(const SeparateRun&, const Json&)> also = nullptr;
};

// The loop calls prepare without testing it, and calling an empty std::function throws, so rows
// without a setup need this no-op.
const auto nothing = [](const JsonBench&) {};

// The seconds are those of the console's Complete line.
void seconds_as_printed(const SeparateRun& r, const Json& result) {
  // The comparison is exact: the JSON number must be the value as rounded for the console, not a
  // finer reading of the clock.
  std::smatch line;
  ASSERT_TRUE(std::regex_search(r.errors, line, std::regex(" -- Complete \\(([0-9.]+) sec\\) --")));
  EXPECT_EQ(result["seconds"], std::stod(line[1]));
}

TEST(JsonResult, EveryOperationGivesOneObjectWithTheDocumentedKeys) {
  const Json none = nullptr;
  const JsonCase cases[] = {
      {"save of a register image",
       nothing,
       {"-s", "sw.bin", "-d", "3", "--json"},
       0,
       {{"operation", "save"},
        {"address", "0000:04:00.0"},
        {"chip_type", "2620"},
        {"bytes", 12180},
        {"changed", none},
        {"differences", none},
        {"backup", none},
        {"messages", Json::array()},
        {"seconds", none}}},
      {"save of a whole EEPROM",
       nothing,
       {"--save", "br.bin", "--device", "03:00.0", "--json"},
       0,
       {{"operation", "save"}, {"chip_type", "2350"}, {"bytes", 34}}},
      {"save that cannot write its file",
       nothing,
       {"--save", "no/such/folder/x.bin", "-d", "1", "--json"},
       5,
       {{"operation", "save"}, {"chip_type", "4726"}, {"bytes", none}},
       [](const SeparateRun&, const Json& result) {
         // This guards the index below: with no message there would be no element 0 to read.
         ASSERT_EQ(result["messages"].size(), 1u);
         EXPECT_TRUE(result["messages"][0].get<std::string>().starts_with(
             "Unable to save file \"no/such/folder/x.bin\""));
       }},
      {"changed-only load with a backup",
       switch_file_with_one_change,
       {"--load", "sw.bin", "--device", "04:00.0", "--changed-only", "--backup", "bk.bin",
        "--json"},
       0,
       {{"operation", "load"},
        {"address", "0000:04:00.0"},
        {"bytes", 12180},
        {"changed", 1},
        {"differences", none},
        {"backup", "bk.bin"},
        {"messages", Json::array()}},
       seconds_as_printed},
      {"load of every value",
       [](const JsonBench& b) { write_bytes(b / "lb.bin", pattern_bytes(88, 3)); },
       {"-l", "lb.bin", "-d", "1", "--json"},
       0,
       {{"operation", "load"}, {"chip_type", "4726"}, {"bytes", 88}, {"changed", 22}},
       seconds_as_printed},
      {"load of a short file warns",
       [](const JsonBench& b) { write_bytes(b / "lb.bin", pattern_bytes(40, 3)); },
       {"-l", "lb.bin", "-d", "1", "--json"},
       0,
       {{"changed", 10}, {"messages", {"File (40 bytes) is less than required size (88 bytes)"}}}},
      {"whole-EEPROM load",
       [](const JsonBench& b) { write_bytes(b / "br.bin", whole_image_bytes(34, 5)); },
       {"-l", "br.bin", "-d", "2", "--json"},
       0,
       {{"operation", "load"},
        {"chip_type", "2350"},
        {"bytes", 34},
        {"changed", 17},
        {"seconds", none}}},
      {"changed-only whole-EEPROM load counts only the value it wrote",
       [](const JsonBench& b) {
         // Saving first makes the file match the EEPROM. The flipped byte 7 then lies in the
         // two-byte value at offset 6, so one of the 17 values in 34 bytes is written.
         ASSERT_EQ(b.run({"-s", "br.bin", "-d", "2"}).exit_code, 0);
         auto file = read_bytes(b / "br.bin");
         file[7] ^= 0x01;
         write_bytes(b / "br.bin", file);
       },
       {"-l", "br.bin", "-d", "2", "--changed-only", "--json"},
       0,
       {{"operation", "load"}, {"bytes", 34}, {"changed", 1}}},
      {"load whose first value does not read back",
       [](const JsonBench& b) {
         // Write protection is added to the 4726 entry by editing the text of the bench file. If
         // that entry no longer holds this exact text, find returns npos and replace throws, so
         // the case cannot run on an unprotected chip unnoticed.
         std::string text = read_text(b / "bench.toml");
         const std::string part = "image = \"images/local-bus-4726.bin\", ";
         text.replace(text.find(part), part.size(), part + "write_protect = true, ");
         write_file(b / "bench.toml", text);
         write_bytes(b / "lb.bin", pattern_bytes(88, 3));
       },
       {"-l", "lb.bin", "-d", "1", "--json"},
       5,
       {{"bytes", 88}, {"changed", 1}},
       [](const SeparateRun& r, const Json& result) {
         // Its line follows the progress figure on the console's line.
         ASSERT_EQ(result["messages"].size(), 1u) << r.errors;
         // Offset 00 shows that the load stopped at its first value. That value was sent to the
         // chip, so the row expects a changed count of 1 although it did not read back.
         EXPECT_TRUE(
             result["messages"][0].get<std::string>().starts_with("EEPROM offset:00  wrote:"));
         // The time is reported for a failed load too, once writing has begun; the load of a
         // missing file has none to print.
         seconds_as_printed(r, result);
       }},
      {"load that fails before writing",
       nothing,
       {"-l", "missing.bin", "-d", "1", "--json"},
       5,
       {{"bytes", none},
        {"changed", none},
        {"messages", {"Unable to load file \"missing.bin\": No such file or directory"}}}},
      {"verify of the EEPROM's own file",
       [](const JsonBench& b) {
         // Verifying the chip's own save gives an empty array, which says the comparison ran and
         // found nothing; null would say there was no comparison.
         ASSERT_EQ(b.run({"-s", "sw.bin", "-d", "3"}).exit_code, 0);
       },
       {"--verify", "sw.bin", "-d", "3", "--json"},
       0,
       {{"operation", "verify"},
        {"bytes", 12180},
        {"changed", none},
        {"differences", Json::array()}}},
      {"verify that differs in every value lists them all",
       [](const JsonBench& b) { write_bytes(b / "lb.bin", std::vector<std::uint8_t>(88, 0xA5)); },
       {"--verify", "lb.bin", "-d", "1", "--json"},
       7,
       {{"operation", "verify"}, {"bytes", 88}},
       [](const SeparateRun& r, const Json& result) {
         ASSERT_EQ(result["differences"].size(), 22u);  // the console shows 20 of them
         // The 88 bytes are 22 values of four bytes, at offsets 0, 4 and so on up to 84. A file of
         // equal bytes reads A5A5A5A5 in either byte order, and the case needs a bench image in
         // which no value is the same.
         for (std::size_t i = 0; i < 22; ++i) {
           EXPECT_EQ(result["differences"][i]["offset"], 4 * i);
           EXPECT_EQ(result["differences"][i]["file"], "A5A5A5A5");
         }
         // The console stops after 20 of the 22 differences and counts the other 2, while the JSON
         // array is not cut.
         EXPECT_NE(r.errors.find("... 2 more differences not shown\n"), std::string::npos);
       }},
      {"verify of one changed byte on a whole-EEPROM chip",
       [](const JsonBench& b) {
         ASSERT_EQ(b.run({"-s", "br.bin", "-d", "2"}).exit_code, 0);
         auto file = read_bytes(b / "br.bin");
         file[7] ^= 0x01;
         write_bytes(b / "br.bin", file);
       },
       {"--verify", "br.bin", "-d", "2", "--json"},
       7,
       {{"bytes", 34}},
       [](const SeparateRun&, const Json& result) {
         ASSERT_EQ(result["differences"].size(), 1u);
         // A verify of this chip reports single bytes, so the offset is 7 and the value has two
         // digits, whereas a load of the same file counts the two-byte value around it.
         EXPECT_EQ(result["differences"][0]["offset"], 7);
         EXPECT_EQ(result["differences"][0]["eeprom"].get<std::string>().size(), 2u);
       }},
      {"verify of a missing file",
       nothing,
       {"--verify", "missing.bin", "-d", "1", "--json"},
       5,
       {{"bytes", none},
        {"differences", none},
        {"messages", {"Unable to load file \"missing.bin\": No such file or directory"}}}},
      {"verify of a file shorter than the image",
       [](const JsonBench& b) { write_bytes(b / "lb.bin", pattern_bytes(40, 3)); },
       {"--verify", "lb.bin", "-d", "1", "--json"},
       5,
       {{"bytes", 40}, {"differences", none}}},
      {"verify at an address where no device is listed",
       nothing,
       {"--verify", "x.bin", "--device", "0000:09:00.0", "--json"},
       3,
       {{"address", "0000:09:00.0"}, {"chip_type", none}}},
      {"capture",
       nothing,
       {"--capture", "cap", "--json"},
       0,
       {{"operation", "capture"}, {"address", none}, {"chip_type", none}, {"changed", none}},
       [](const SeparateRun&, const Json& result) {
         // The size of a capture is not fixed here, only that something was written; get throws on
         // null, so a missing count fails as well.
         EXPECT_GT(result["bytes"].get<std::size_t>(), 0u);
       }},
      {"unknown option",
       nothing,
       {"--verify", "x.bin", "--bogus", "--json"},
       2,
       {{"operation", "verify"}, {"address", none}, {"messages", {"Unknown option '--bogus'"}}}},
      {"unknown option in a listing",
       nothing,
       {"--list", "--json", "--bogus"},
       2,
       {{"operation", "list"}, {"messages", {"Unknown option '--bogus'"}}}},
      {"no operation: the usage text",
       nothing,
       {"--js"},
       2,
       {{"operation", none}, {"messages", Json::array()}},
       [](const SeparateRun& r, const Json&) {
         // The shortened --js must act as --json, since the output is still parsed as an object;
         // the usage text therefore belongs on standard error.
         EXPECT_NE(r.errors.find("Usage: KvoEep"), std::string::npos);
       }},
      {"help",
       nothing,
       {"--json", "--help"},
       0,
       {{"operation", none}},
       [](const SeparateRun& r, const Json&) {
         EXPECT_TRUE(r.errors.starts_with("Usage: kvoeep"));
       }},
      {"paths that hold control bytes and no UTF-8",
       [](const JsonBench& b) { write_bytes(b / "lb.bin", pattern_bytes(88, 3)); },
       {"-l", "lb.bin", "-d", "1", "--backup", "b\x01\xff\".bin", "--json"},
       0,
       {{"backup", "b\x01\xef\xbf\xbd\".bin"}}},  // the invalid byte is U+FFFD
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh copy of the bench, so no load or edited file carries over to the
    // next.
    JsonBench bench;
    c.prepare(bench);
    const SeparateRun r = bench.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.errors;
    Json result;
    // parse accepts white space after the object but throws on further text. A failure here ends
    // the whole test, and the remaining cases do not run.
    ASSERT_NO_THROW(result = Json::parse(r.output)) << r.output;  // nothing else on the line
    // This has to come before the comparison below: indexing the non-const result with an absent
    // key adds it as null, which would then pass for an expected none. The key list is compared
    // while the result is still as printed.
    check_shape(r, result);
    for (const auto& item : c.expected.items()) {
      EXPECT_EQ(result[item.key()], item.value()) << item.key();
    }
    if (c.also) c.also(r, result);
  }
}

// Where the operation went to a device, the human lines are the console's as without --json,
// on standard error; the OS refusal, before the command line is read, is an object too.
TEST(JsonResult, HumanLinesGoToStandardError) {
  JsonBench bench;
  // A save suits this comparison because it leaves the EEPROM as it was and prints no elapsed
  // time, so two runs on one bench can give identical lines.
  const SeparateRun plain = bench.run({"-s", "sw.bin", "-d", "3"});
  const SeparateRun json = bench.run({"-s", "sw.bin", "-d", "3", "--json"});
  EXPECT_EQ(json.errors, plain.output);
  // The OS variable alone makes the program refuse to run, with exit code 1, and the object must
  // still reach standard output.
  const SeparateRun refused = bench.run({"--json", "-s", "sw.bin"}, {{"OS", "Windows_NT"}});
  EXPECT_EQ(refused.exit_code, 1);
  const Json result = Json::parse(refused.output);
  EXPECT_EQ(result["exit_code"], 1);
  EXPECT_EQ(result["result"], "failed");
}

}  // namespace
}  // namespace kvo::test
