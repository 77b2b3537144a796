// SPDX-License-Identifier: MIT
// The built program on the command lines that need no device: whole output and exit code.
#include <gtest/gtest.h>

#include "test_support.h"
#include "usage_text.h"

namespace kvo::test {
namespace {

// Tail of each case below that ends with exit code 2; the number printed in the halt line equals
// the exit code.
const std::string HALT_02 = "  -- KvoEep halted (error 02) --\n";

// One row of the table: the arguments and environment for a run, and the complete text and exit
// code it must give.
struct ProgramCase {
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  std::string output;
  int exit_code;
};

// Arguments take effect in order, and the first decisive one settles the run: "-x -h" fails on -x
// with code 2, while "-h -x" prints the usage and exits 0 without complaining about -x. An empty
// command line prints the same usage but counts as an error.
TEST(CommandLine, WholeOutputAndExitCode) {
  const std::string usage = USAGE_TEXT;
  const ProgramCase cases[] = {
      {{}, {}, usage + HALT_02, 2},
      {{"-h"}, {}, usage, 0},
      {{"-?"}, {}, usage, 0},
      {{"/?"}, {}, usage, 0},
      {{"/H"}, {}, usage, 0},
      {{"-x", "-h"}, {}, "ERROR: Invalid argument '-x'\n" + HALT_02, 2},
      {{"-h", "-x"}, {}, usage, 0},
      {{"-l"}, {}, "ERROR: File name not specified\n" + HALT_02, 2},
      {{"-s", "out.bin", "-n", "0"}, {}, "ERROR: Invalid extra byte count\n" + HALT_02, 2},
      {{"-n", "0"}, {}, "ERROR: Invalid extra byte count\n" + HALT_02, 2},
      {{"image.bin"}, {}, "ERROR: Invalid argument 'image.bin'\n" + HALT_02, 2},
      {{"-h"},
       {{"OS", "Windows_NT"}},
       std::string(NOT_DOS_TEXT) + "  -- KvoEep halted (error 01) --\n",
       1},
      {{"--version"},
       {{"OS", "windows_nt"}},
       std::string(NOT_DOS_TEXT) + "  -- KvoEep halted (error 01) --\n",
       1},
      // Only Windows stops the program: build systems and containers set OS to anything.
      {{"--version"}, {{"OS", "Linux"}}, VERSION_TEXT, 0},
      {{"-h"}, {{"OS", ""}}, usage, 0},
      {{"-h"}, {{"OS", "Windows_NT_6"}}, usage, 0},
  };
  for (const ProgramCase& c : cases) {
    // The expectations below do not abort the loop, so one failing row still lets the later ones
    // run.
    const RunResult r = run_kvoeep(c.args, "", c.env);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.output, c.output) << where;
    EXPECT_EQ(r.exit_code, c.exit_code) << where;
  }
}

TEST(CommandLine, NoDeviceOnAMachineWithoutDevices) {
  TempDir dir;
  // A valid file with no device entries, so the runs fail at device selection and not while the
  // file is read.
  write_file(dir / "empty.toml", "[machine]\n");
  const std::map<std::string, std::optional<std::string>> env = {
      {"KVOEEP_MACHINE", (dir / "empty.toml").string()}};
  // Without -d the expected text starts with an empty line; with "-d 1" below, the same error
  // comes without it.
  const RunResult interactive = run_kvoeep({"-s", "out.bin"}, "", env);
  EXPECT_EQ(interactive.output,
            "\nERROR: Unable to select device or device does not exist\n"
            "  -- KvoEep halted (error 03) --\n");
  EXPECT_EQ(interactive.exit_code, 3);
  const RunResult numbered = run_kvoeep({"-s", "out.bin", "-d", "1"}, "", env);
  EXPECT_EQ(numbered.output,
            "ERROR: Unable to select device or device does not exist\n"
            "  -- KvoEep halted (error 03) --\n");
  EXPECT_EQ(numbered.exit_code, 3);
}

}  // namespace
}  // namespace kvo::test

namespace kvo::test {
namespace {

TEST(CommandLine, UnreadableMachineFileIsReportedOnceAndTheMachineHasNoDevices) {
  TempDir dir;
  write_file(dir / "bad.toml", "[machine]\naccess_ns = \"fast\"\n");
  const RunResult r = run_kvoeep({"-s", "out.bin", "-d", "1"}, "",
                                 {{"KVOEEP_MACHINE", (dir / "bad.toml").string()}});
  // Only the start of the message is fixed; the reason after the path may change freely.
  const std::string prefix = "ERROR: Machine file \"" + (dir / "bad.toml").string() + "\": ";
  ASSERT_EQ(r.output.substr(0, prefix.size()), prefix) << r.output;
  // Drops the first line, so an exact match of what remains proves the file error was printed
  // once. With no newline at all, npos + 1 wraps to 0, the whole output stays and the comparison
  // fails.
  const std::string rest = r.output.substr(r.output.find('\n') + 1);
  EXPECT_EQ(rest,
            "ERROR: Unable to select device or device does not exist\n"
            "  -- KvoEep halted (error 03) --\n");
  EXPECT_EQ(r.exit_code, 3);

  // The exact comparison would also catch a file error printed before the usage.
  const RunResult help = run_kvoeep({"-h"}, "", {{"KVOEEP_MACHINE", (dir / "bad.toml").string()}});
  EXPECT_EQ(help.output, USAGE_TEXT);  // no hardware needed, so the file is not read
}

}  // namespace
}  // namespace kvo::test
