// SPDX-License-Identifier: MIT
// Device selection end to end: the list, the prompt, -d, and what ends a selection.
#include <gtest/gtest.h>

#include "test_support.h"

namespace kvo::test {
namespace {

// Chips of every family, other vendors' functions, a multi-function slot and a switch.
const char* MIXED_BENCH = R"(
[machine]
access_ns = 0

[[device]]
location = "00:00.0"
vendor = 0x1B36
device = 0x0008

[[device]]
location = "00:01.0"
vendor = 0x1AF4
device = 0x1000

[[device]]
location = "00:01.1"
vendor = 0x4D17
device = 0x0065
revision = 0x01
header_type = 1
model = "p2p-bridge"

[[device]]
location = "00:01.3"
vendor = 0x1AF4
device = 0x1001

[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
revision = 0x0B
bars = [ { size = 0x200, address = 0xFE000000, type = "mem32" } ]
model = "local-bus"
registers = { "0x74" = 0x0A }

[[device]]
location = "03:00.0"
vendor = 0x2C6F
device = 0x2350
revision = 0x21
header_type = 1
pcie = { port_type = 7 }
model = "pcie-bridge"

[[device]]
location = "04:00.0"
vendor = 0x2C6F
device = 0x2620
revision = 0xAA
header_type = 1
bars = [ { size = 0x40000, address = 0xFD000000, type = "mem32" } ]
pcie = { port_type = 5 }
model = "switch"

[[device]]
location = "05:01.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
pcie = { port_type = 6, port_number = 1 }

[[device]]
location = "05:02.0"
vendor = 0x2C6F
device = 0x2620
header_type = 1
pcie = { port_type = 6, port_number = 2 }

[[device]]
location = "06:00.0"
vendor = 0x4D17
device = 0x0059
revision = 0x04
header_type = 1
model = "p2p-bridge"

[[device]]
location = "07:00.0"
vendor = 0x1234
device = 0x5678
id_register = 0x26212C6F
id_revision = 0xBA

[[device]]
location = "08:00.0"
vendor = 0x2C6F
device = 0x2353
revision = 0xBA
bars = [ { size = 0x40000, address = 0xFC000000, type = "mem32" } ]
model = "switch"
)";

// Numbers follow bus order and count only the chips shown: the 1b36 and 1af4 functions and the two
// 2620 ports on bus 05 get none. Entry 6 shows its own ids, 5678 1234, but is named 2621 after its
// id_register. The last number is 7, so 8 is the first wrong one in the tests below.
const char* LIST =
    "\n"
    "\t\t     1. 0065 4d17  [3819 DA - b:00 s:01 f:01]\n"
    "\t\t     2. 4726 2c6f  [4726 AB - b:02 s:00 f:00]\n"
    "\t\t     3. 2350 2c6f  [2350 BB - b:03 s:00 f:00]\n"
    "\t\t     4. 2620 2c6f  [2620 AA - b:04 s:00 f:00]\n"
    "\t\t     5. 0059 4d17  [3813 BB - b:06 s:00 f:00]\n"
    "\t\t     6. 5678 1234  [2621 BA - b:07 s:00 f:00]\n"
    "\t\t     7. 2353 2c6f  [2353 BA - b:08 s:00 f:00]\n"
    "\t\t     0. Cancel\n\n";
// Has no newline at its end. Input comes from the test and is not echoed, so repeated prompts
// stand directly one after another in the output.
const std::string PROMPT = "\t   Device selection --> ";
const std::string HALT_03 = "  -- KvoEep halted (error 03) --\n";
const std::string NO_DEVICE = "ERROR: Unable to select device or device does not exist\n";

// Each test gets its own folder with a newly written bench. `run` hands over all of the standard
// input at once, so the program meets its end after the last line of `input`.
class Selection : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir_ / "bench.toml", MIXED_BENCH); }
  RunResult run(const std::vector<std::string>& args, const std::string& input) {
    return run_kvoeep(args, input, {{"KVOEEP_MACHINE", (dir_ / "bench.toml").string()}},
                      dir_.path());
  }
  TempDir dir_;
};

TEST_F(Selection, ListPromptsAgainAfterWrongEntriesAndSelects) {
  // Only a line holding one decimal number and blanks is an entry: "0x1" does not cancel,
  // "1abc" does not pick the first device.
  const RunResult r =
      run({"-s", "out.bin"}, "9\nabc 2\n\n0x1\n1abc\n1 2\n  2 trailing words\n \t2 \r\n");
  std::string prompts;
  // Eight lines are fed and the eighth selects, yet seven prompts are expected: one of the
  // rejected lines brings no new prompt. The list itself is printed only once. The entry that
  // counts, " \t2 \r", shows that tabs and a carriage return pass as blanks.
  for (int shown = 0; shown < 7; ++shown) prompts += PROMPT;
  EXPECT_EQ(r.output, std::string(LIST) + prompts + "\n\n" +
                          "Selected: 4726 2c6f [b:02 s:00 f:00]\n"
                          "Writing EEPROM data to file \"out.bin\".....Ok (88 bytes)\n");
  EXPECT_EQ(r.exit_code, 0);
}

// Cancelling is a normal end with exit code 0 and no error text, unlike input that runs out, which
// ends with code 3.
TEST_F(Selection, ZeroCancels) {
  const RunResult r = run({"-s", "out.bin"}, "0\n");
  EXPECT_EQ(r.output, std::string(LIST) + PROMPT + "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin"));
}

TEST_F(Selection, EndOfInputSelectsNothing) {
  for (const char* input : {"", "8\n", "-1\nxyz\n"}) {
    const RunResult r = run({"-s", "out.bin"}, input);
    EXPECT_EQ(r.exit_code, 3) << input;
    // Only the end of the output is compared, because the number of prompts before it depends on
    // the input.
    EXPECT_EQ(r.output.substr(r.output.size() - NO_DEVICE.size() - HALT_03.size()),
              NO_DEVICE + HALT_03)
        << input;
  }
}

TEST_F(Selection, DeviceNumberPicksWithoutTheList) {
  const RunResult second = run({"-s", "out.bin", "-d", "2"}, "");
  EXPECT_EQ(second.output,
            "Selected: 4726 2c6f [b:02 s:00 f:00]\n"
            "Writing EEPROM data to file \"out.bin\".....Ok (88 bytes)\n");
  EXPECT_EQ(second.exit_code, 0);

  // Device 6 is known as a chip only by its id register, yet the selection line gives its own
  // device and vendor ids. The 37 characters are exactly that line with its newline; what follows
  // is not checked.
  const RunResult by_register = run({"-s", "x.bin", "-d", "6"}, "");
  EXPECT_EQ(by_register.output.substr(0, 37), "Selected: 5678 1234 [b:07 s:00 f:00]\n");
}

// A number past the list, or one no device number can carry, selects nothing: it never wraps
// round onto a listed device.
TEST_F(Selection, DeviceNumberNoDeviceCarriesSelectsNothing) {
  // 8 is one past the list. Cut to eight bits, 256 would become 0, 257 and " -255" would become 1,
  // and 258 would become 2; 4294967298 is 2 to the 32nd plus 2, so it would become 2 in 32 bits.
  for (const char* number : {"8", "256", "257", "258", "4294967298", " -255"}) {
    SCOPED_TRACE(number);
    const RunResult r = run({"-s", "out.bin", "-d", number}, "");
    EXPECT_EQ(r.output, NO_DEVICE + HALT_03);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin"));
  }
}

// Every function of the device list is searched: chips behind a bus of ordinary functions,
// far past the thirtieth, keep the numbers they would have alone.
TEST(SelectionSearch, EveryFunctionOfTheDeviceListIsExamined) {
  TempDir dir;
  std::string text;
  // Fills buses 1, 3 and 5 with 32 ordinary functions each, 96 in all. The chip at 02:00.0 then
  // comes after 32 of them and the one at 06:1f.0 after all 96.
  for (int bus = 0; bus < 3; ++bus) {
    for (int slot = 0; slot < 32; ++slot) {
      char device[96];
      std::snprintf(device, sizeof device,
                    "[[device]]\nlocation = \"%02x:%02x.0\"\nvendor = 0x1AF4\ndevice = 0x1000\n",
                    bus * 2 + 1, slot);
      text += device;
    }
  }
  // The two address ranges are 0x1000 apart and 0x200 long, so they do not overlap.
  for (const auto& [location, bar] :
       {std::pair{"02:00.0", "0xFE000000"}, {"06:1f.0", "0xFE001000"}}) {
    text += std::string("[[device]]\nlocation = \"") + location +
            "\"\nvendor = 0x2C6F\ndevice = 0x4726\nmodel = \"local-bus\"\nbars = [ { size = 0x200, "
            "address = " +
            bar + ", type = \"mem32\" } ]\n";
  }
  write_file(dir / "bench.toml", text);
  const auto run_on_bench = [&](const std::vector<std::string>& args) {
    return run_kvoeep(args, "", {{"KVOEEP_MACHINE", (dir / "bench.toml").string()}}, dir.path());
  };
  for (const auto& [number, selected] :
       {std::pair{"1", "[b:02 s:00 f:00]"}, std::pair{"2", "[b:06 s:1f f:00]"}}) {
    const RunResult r = run_on_bench({"-s", "out.bin", "-d", number});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("Selected: 4726 2c6f ") + selected), std::string::npos)
        << r.output;
  }
  // The same far chip by its bus address, which must reach it just as number 2 does.
  const RunResult far = run_on_bench({"-s", "out.bin", "--device", "06:1f.0"});
  EXPECT_EQ(far.exit_code, 0) << far.output;
  // With two chips on the bench, 3 is the first number past the list. It would select something if
  // the ordinary functions were counted.
  const RunResult three = run_on_bench({"-s", "out.bin", "-d", "3"});
  EXPECT_EQ(three.output, NO_DEVICE + HALT_03);
}

// What -d takes, on a list of 135 chips: every number the list shows selects its device; a
// value with anything after its digits is a command-line error before any device is touched.
TEST(SelectionSearch, DeviceNumberTable) {
  TempDir dir;
  std::string text;
  constexpr int CHIPS = 135;
  // Chip number n has index n - 1 and fills 32 slots per bus from bus 1 on. Number 128 is index
  // 127, at 04:1f; number 129 is index 128, at 05:00; number 135 is index 134, at 05:06. Addresses
  // step by 0x1000, the last being 0xF0086000.
  for (int i = 0; i < CHIPS; ++i) {
    char device[200];
    std::snprintf(device, sizeof device,
                  "[[device]]\nlocation = \"%02x:%02x.0\"\nvendor = 0x2C6F\ndevice = 0x4726\n"
                  "model = \"local-bus\"\nbars = [ { size = 0x200, address = 0x%08X, type = "
                  "\"mem32\" } ]\n",
                  1 + i / 32, i % 32, 0xF0000000u + 0x1000u * static_cast<unsigned>(i));
    text += device;
  }
  write_file(dir / "bench.toml", text);
  const std::string trace = (dir / "trace.txt").string();
  // `output_begins` is a prefix, since a successful save goes on with its own lines. For exit code
  // 2 the loop compares the whole output.
  struct Case {
    const char* number;
    int exit_code;
    std::string output_begins;
  };
  const std::string bad = "ERROR: Invalid device number '";
  // 128 and 129 lie on either side of the largest value a signed byte holds. " +2" shows that a
  // leading blank and a plus sign are accepted, while 136 is a proper number with no device and so
  // ends with code 3, not 2.
  const Case cases[] = {
      {"129", 0, "Selected: 4726 2c6f [b:05 s:00 f:00]\n"},
      {"128", 0, "Selected: 4726 2c6f [b:04 s:1f f:00]\n"},
      {"135", 0, "Selected: 4726 2c6f [b:05 s:06 f:00]\n"},
      {" +2", 0, "Selected: 4726 2c6f [b:01 s:01 f:00]\n"},
      {"136", 3, NO_DEVICE + HALT_03},
      {"03:00.0", 2, bad + "03:00.0' (a bus address goes with --device)\n"},
      {"2c6f:4726", 2, bad + "2c6f:4726' (a bus address goes with --device)\n"},
      {"3abc", 2, bad + "3abc' (a bus address goes with --device)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Both files are removed before each run, because an out.bin or a trace left by the case
    // before would falsify the checks below.
    std::filesystem::remove(dir / "out.bin");
    std::filesystem::remove(trace);
    const RunResult r = run_kvoeep(
        {"-s", "out.bin", "-d", c.number}, "",
        {{"KVOEEP_MACHINE", (dir / "bench.toml").string()}, {"KVOEEP_TRACE", trace}}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output.substr(0, c.output_begins.size()), c.output_begins) << r.output;
    // Checked in both directions: a selected device leaves a file, and any other ending leaves
    // none.
    EXPECT_EQ(std::filesystem::exists(dir / "out.bin"), c.exit_code == 0);
    if (c.exit_code == 2) {  // not one access to the machine
      EXPECT_EQ(r.output, c.output_begins + "  -- KvoEep halted (error 02) --\n");
      // A trace file that was created but holds nothing is as good as none: either way no access
      // was recorded.
      EXPECT_TRUE(!std::filesystem::exists(trace) || read_text(trace).empty());
    }
  }
}

}  // namespace
}  // namespace kvo::test
