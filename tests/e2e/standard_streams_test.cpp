// SPDX-License-Identifier: MIT
// Standard descriptors a caller left closed, and output that cannot be written: the files of
// the run stay clean, and the transfer and its exit code are the same as on a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>

#include "careless_caller.h"
#include "e2e_machine.h"
#include "eeprom_images.h"
#include "linux_fake_sysfs.h"
#include "linux_sandbox.h"

namespace kvo::test {
namespace {

const std::string NO_DEVICE =
    "ERROR: Unable to select device or device does not exist\n"
    "  -- KvoEep halted (error 03) --\n";

std::vector<std::uint8_t> first_bytes(const std::vector<std::uint8_t>& bytes, std::size_t n) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)};
}

struct ClosedCase {
  const char* what;
  Stream in, out, err;
  bool traced;
  std::vector<std::string> args;
  int exit_code;
  bool saved;  // out.bin holds exactly the chip's 88 bytes
};

TEST(ClosedDescriptors, FilesOfTheRunNeverTakeTheirPlace) {
  const ClosedCase cases[] = {
      // The save is done; the run says on standard error that its output was lost.
      {"output closed",
       Stream::captured,
       Stream::closed,
       Stream::captured,
       false,
       {"-s", "out.bin", "-d", "1"},
       5,
       true},
      {"output and error closed",
       Stream::captured,
       Stream::closed,
       Stream::closed,
       false,
       {"-s", "out.bin", "-d", "1"},
       5,
       true},
      {"output closed, traced",
       Stream::captured,
       Stream::closed,
       Stream::captured,
       true,
       {"-s", "out.bin", "-d", "1"},
       5,
       true},
      {"all three closed",
       Stream::closed,
       Stream::closed,
       Stream::closed,
       true,
       {"-s", "out.bin", "-d", "1"},
       5,
       true},
      {"input closed at the prompt",
       Stream::closed,
       Stream::captured,
       Stream::captured,
       true,
       {"-s", "out.bin"},
       3,
       false},
  };
  for (const ClosedCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x4726});
    const auto eeprom = pattern_bytes(512, 3);
    write_bytes(dir / "eeprom.bin", eeprom);
    Caller caller = caller_on(machine, dir.path(), c.args);
    if (c.traced) caller.env["KVOEEP_TRACE"] = (dir / "trace.txt").string();
    caller.in = c.in;
    caller.out = c.out;
    caller.err = c.err;
    const CallerResult r = run_caller(caller);
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.saved) {
      EXPECT_EQ(read_bytes(dir / "out.bin"), first_bytes(eeprom, 88));
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
      EXPECT_TRUE(r.output.ends_with(NO_DEVICE)) << r.output;
    }
    EXPECT_EQ(read_bytes(dir / "eeprom.bin"), eeprom);
    if (c.traced) {
      const std::string trace = read_text(dir / "trace.txt");
      EXPECT_TRUE(trace.starts_with("cfg R 00:00.0 0x000 -> ")) << trace.substr(0, 80);
      EXPECT_EQ(trace.find("Selected"), std::string::npos);
      EXPECT_EQ(trace.find("Device selection"), std::string::npos);
    }
  }
}

std::map<std::filesystem::path, std::vector<std::uint8_t>> files_of(const FakeSysfs& tree) {
  std::map<std::filesystem::path, std::vector<std::uint8_t>> all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
    if (entry.is_regular_file()) all[entry.path()] = read_bytes(entry.path());
  }
  return all;
}

struct SandboxCase {
  const char* what;
  std::string closing;  // shell redirections that close descriptors
  std::vector<std::string> args;
};

// On the Linux backend the first files a run opens are configuration files: with a standard
// descriptor closed, console text would go into one, or the prompt would read one.
TEST(ClosedDescriptors, OnTheLinuxBackendNoConfigFileTakesTheirPlace) {
  const auto tool = linux_sandbox().path;
  if (!tool) GTEST_SKIP() << linux_sandbox().why_not;
  const SandboxCase cases[] = {
      {"output closed", ">&-", {"-s", "out.bin", "-d", "9"}},
      {"all three closed", "<&- >&- 2>&-", {"-s", "out.bin", "-d", "9"}},
      {"input closed at the prompt", "<&-", {"-s", "out.bin"}},
  };
  for (const SandboxCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSysfs tree;
    tree.add_function("0000:00:00.0", 0x8086, 0x0D57);
    // Read as text, the host bridge's first bytes hold a line "1": a prompt that read this
    // file would pick the chip.
    tree.put_dword("0000:00:00.0", 0x04, 0x0A310A00);
    tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);  // a local-bus chip, listed
    tree.put_dword("0000:02:00.0", 0x04, 0x6);
    tree.put_dword("0000:02:00.0", 0x10, 0xFE000000);
    tree.set_bars("0000:02:00.0", {{0, 0xFE000000, 0x1000}}, 0x10);
    std::filesystem::create_directories(tree.root() / "firmware/acpi/tables");
    const auto work = tree.root() / "work";
    std::filesystem::create_directories(work);
    const auto before = files_of(tree);
    std::string command = "cd '" + work.string() +
                          "' && env -u KVOEEP_MACHINE -u KVOEEP_TRACE -u OS '" + tool->string() +
                          "' --tables '" + (tree.root() / "firmware/acpi/tables").string() + "' '" +
                          tree.devices().string() + "' -- /bin/sh -c 'exec \"$0\" \"$@\" " +
                          c.closing + "' '" + KVOEEP_BINARY + "'";
    for (const std::string& arg : c.args) command += " '" + arg + "'";
    command += " </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
      output.append(chunk, got);
    }
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << output;
    EXPECT_TRUE(files_of(tree) == before);  // every configuration file, byte for byte
    EXPECT_FALSE(std::filesystem::exists(work / "out.bin"));
  }
}

struct LostOutputCase {
  const char* what;
  Stream out;
  std::vector<std::string> args;
  std::string eeprom_keys;
  int exit_code;
};

// `kvoeep ... | grep -q Ok` and friends: the console goes away, the transfer does not.
TEST(LostOutput, TransferRunsToItsEndWithItsOwnExitCode) {
  const LostOutputCase cases[] = {
      {"load into a closed pipe", Stream::unread_pipe, {"-l", "image.bin", "-d", "1"}, "", 0},
      {"load onto a full device", Stream::full_device, {"-l", "image.bin", "-d", "1"}, "", 0},
      {"failing load into a closed pipe",
       Stream::unread_pipe,
       {"-l", "image.bin", "-d", "1"},
       "write_protect = true",
       5},
      {"save into a closed pipe", Stream::unread_pipe, {"-s", "out.bin", "-d", "1"}, "", 0},
      {"prompt into a closed pipe", Stream::unread_pipe, {"-s", "out.bin"}, "", 0},
  };
  for (const LostOutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x4726, 0, "", c.eeprom_keys});
    const auto before = pattern_bytes(512, 4);
    write_bytes(dir / "eeprom.bin", before);
    const auto image = pattern_bytes(88, 5);
    write_bytes(dir / "image.bin", image);
    Caller caller = caller_on(machine, dir.path(), c.args);
    caller.input = "1\n";
    caller.out = c.out;
    caller.err = c.out;
    const CallerResult r = run_caller(caller);
    EXPECT_EQ(r.exit_code, c.exit_code);
    const auto eeprom = read_bytes(dir / "eeprom.bin");
    ASSERT_EQ(eeprom.size(), 512u);
    if (c.args[0] == "-s") {
      EXPECT_EQ(read_bytes(dir / "out.bin"), first_bytes(before, 88));
    } else if (c.exit_code == 0) {
      EXPECT_EQ(first_bytes(eeprom, 88), image);
    } else {
      EXPECT_EQ(eeprom, before);
    }
  }
}

// `kvoeep --list >/dev/full`: a run whose result is its output fails when the output is lost,
// and says nothing more (it would be lost too).
TEST(LostOutput, RunWhoseResultIsItsOutputFailsWhenTheOutputIsLost) {
  const std::vector<std::string> runs[] = {
      {"--list"}, {"--help"}, {"--version"}, {"-h"}, {"--verify=image.bin", "-d", "1"}};
  for (const Stream out : {Stream::full_device, Stream::unread_pipe}) {
    for (const auto& args : runs) {
      SCOPED_TRACE(args[0] + (out == Stream::full_device ? " onto /dev/full" : " into a pipe"));
      TempDir dir;
      const auto machine = write_chip_machine(dir, {0x4726});
      write_bytes(dir / "eeprom.bin", pattern_bytes(512, 4));
      write_bytes(dir / "image.bin", pattern_bytes(88, 4));
      Caller caller = caller_on(machine, dir.path(), args);
      caller.out = out;
      EXPECT_EQ(run_caller(caller).exit_code, 5);
      caller.out = Stream::captured;  // the same run where its output can go
      EXPECT_EQ(run_caller(caller).exit_code, 0);
    }
  }
}

// `kvoeep ... --json >/dev/full`: the JSON result is the output of every run, a save's and a
// command line's that does not parse alike, so its loss fails the run and is said last.
TEST(LostOutput, JsonResultThatCannotBeWrittenFailsTheRunAndIsSaid) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"-s", "out.bin", "-d", "1", "--json"}, 5},
      {{"--bogus", "--json"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x4726});
    write_bytes(dir / "eeprom.bin", pattern_bytes(512, 4));
    Caller caller = caller_on(machine, dir.path(), c.args);
    caller.out = Stream::full_device;
    const CallerResult r = run_caller(caller);  // standard error alone is captured
    EXPECT_EQ(r.exit_code, c.exit_code);
    char halt[64];
    std::snprintf(halt, sizeof halt, "  -- KvoEep halted (error %02d) --\n", c.exit_code);
    EXPECT_TRUE(
        r.output.ends_with("ERROR: write error: No space left on device\n" + std::string(halt)))
        << r.output;
  }
}

// `kvoeep ... >&-`: whatever the run printed is lost, so it fails, saying so on standard
// error as coreutils do. A transfer still runs to its end; a failure keeps its own code.
TEST(LostOutput, ClosedOutputFailsEveryRunThatPrintsAndSaysWhy) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"--list"}, 5},
      {{"-h"}, 5},
      {{"--verify=same.bin", "-d", "1"}, 5},
      {{"--verify=same.bin", "-d", "1", "--json"}, 5},
      {{"--verify=image.bin", "-d", "1"}, 7},
      {{"-l", "image.bin", "-d", "1"}, 5},
      {{"-s", "out.bin", "-d", "9"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x4726});
    const auto eeprom = pattern_bytes(512, 4);
    write_bytes(dir / "eeprom.bin", eeprom);
    write_bytes(dir / "same.bin", first_bytes(eeprom, 88));
    const auto image = pattern_bytes(88, 5);
    write_bytes(dir / "image.bin", image);
    Caller caller = caller_on(machine, dir.path(), c.args);
    caller.out = Stream::closed;
    const CallerResult r = run_caller(caller);  // standard error alone is captured
    EXPECT_EQ(r.exit_code, c.exit_code);
    char halt[64];
    std::snprintf(halt, sizeof halt, "  -- KvoEep halted (error %02d) --\n", c.exit_code);
    const std::string end = "ERROR: write error: Bad file descriptor\n" + std::string(halt);
    // Only the last lines: under --json the run's own lines are on standard error too.
    EXPECT_TRUE(c.args.back() == "--json" ? r.output.ends_with(end) : r.output == end) << r.output;
    if (c.args[0] == "-l") {
      EXPECT_EQ(first_bytes(read_bytes(dir / "eeprom.bin"), 88), image);
    }
  }
}

}  // namespace
}  // namespace kvo::test
