// SPDX-License-Identifier: MIT
// KVOEEP_TRACE never clobbers a file the run needs, is refused when it cannot be opened, and a
// trace that cannot be written is reported once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "careless_caller.h"
#include "e2e_machine.h"
#include "eeprom_images.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

// Runs loads and saves with KVOEEP_TRACE set and checks when the trace path is refused, what a
// failed trace does to the run, and how an old trace is replaced. The tests build a machine file
// and images in a temporary folder, put the trace path in the caller's environment and run the
// program from that folder. They then judge the console text, the exit code and the files left
// behind. A refusal must leave the files as they were, whereas a trace that fails later must not
// spoil the transfer.
const std::string HALT_02 = "  -- KvoEep halted (error 02) --\n";

struct RefusedTrace {
  const char* what;
  std::string trace;  // relative to the bench folder
  std::vector<std::string> args;
  std::string output;  // "@" stands for the bench folder
};

TEST(TraceFile, RefusedBeforeAnythingRunsWhenItWouldClobberAFileOrCannotBeOpened) {
  // The first name is the trace path as given. The second is the other file as the program knows
  // it: as typed for an argument, with its folder for the machine file and the EEPROM images.
  const auto same = [](const std::string& trace, const std::string& file) {
    return "ERROR: Trace file \"" + trace + "\" is the same file as \"" + file + "\"\n" + HALT_02;
  };
  const auto unopenable = [](const std::string& trace, const std::string& why) {
    return "ERROR: Trace file \"" + trace + "\" cannot be opened (" + why + ")\n" + HALT_02;
  };
  const std::vector<std::string> load = {"-l", "image.bin", "-d", "1"};
  // Comparing names is not enough for these cases: "./sub/../image.bin" and the hard link
  // "alias.bin" are spelt differently from the files they reach.
  const RefusedTrace cases[] = {
      {"the file to load", "image.bin", load, same("image.bin", "image.bin")},
      {"the file to load, spelt otherwise", "./sub/../image.bin", load,
       same("./sub/../image.bin", "image.bin")},
      {"the machine file", "bench.toml", load, same("bench.toml", "@/bench.toml")},
      {"the EEPROM image", "eeprom.bin", load, same("eeprom.bin", "@/eeprom.bin")},
      {"a hard link to the EEPROM image", "alias.bin", load, same("alias.bin", "@/eeprom.bin")},
      {"an EEPROM image not made yet", "fresh.bin", load, same("fresh.bin", "@/fresh.bin")},
      {"the file to save", "out.bin", {"-s", "out.bin", "-d", "1"}, same("out.bin", "out.bin")},
      {"the backup a load makes first",
       "out.bin",
       {"-l", "image.bin", "-d", "1", "--backup", "out.bin"},
       same("out.bin", "out.bin")},
      {"a folder", "sub", load, unopenable("sub", "Is a directory")},
      {"a missing folder", "no-such-folder/trace.txt", load,
       unopenable("no-such-folder/trace.txt", "No such file or directory")},
      {"a FIFO nobody reads", "pipe", load, unopenable("pipe", "No such device or address")},
  };
  for (const RefusedTrace& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The folder must exist for "./sub/../image.bin" to resolve, and it is itself the trace path
    // in the folder case.
    fs::create_directory(dir / "sub");
    const auto machine = write_chip_machine(dir, {0x4726});
    // The old text is read before write_file replaces the file. The added device is not the one
    // picked by "-d 1", so the fresh.bin case shows that the images of unselected devices are
    // protected too.
    write_file(dir / "bench.toml", read_text(machine) +
                                       "[[device]]\nlocation = \"03:00.0\"\nvendor = 0x2C6F\n"
                                       "device = 0x2350\nheader_type = 1\nmodel = \"pcie-bridge\"\n"
                                       "eeprom = { image = \"fresh.bin\" }\n");
    const auto eeprom = pattern_bytes(512, 6);
    write_bytes(dir / "eeprom.bin", eeprom);
    fs::create_hard_link(dir / "eeprom.bin", dir / "alias.bin");
    const auto image = pattern_bytes(88, 7);
    write_bytes(dir / "image.bin", image);
    // Opening a FIFO for writing normally blocks until a reader comes. The expected "No such
    // device or address" is what a non-blocking open reports instead.
    mkfifo((dir / "pipe").c_str(), 0644);
    const std::string machine_text = read_text(machine);

    Caller caller = caller_on(machine, dir.path(), c.args);
    caller.env["KVOEEP_TRACE"] = c.trace;
    const CallerResult r = run_caller(caller);
    std::string expected = c.output;
    // The search restarts at the front after each replacement, so the folder's path must not
    // contain "@" itself.
    for (std::size_t at; (at = expected.find('@')) != std::string::npos;) {
      expected.replace(at, 1, dir.path().string());
    }
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(read_bytes(dir / "image.bin"), image);
    EXPECT_EQ(read_bytes(dir / "eeprom.bin"), eeprom);
    EXPECT_EQ(read_text(machine), machine_text);
    // Neither file existed before the run, so even an empty one would show that the trace was
    // opened before the check.
    EXPECT_FALSE(fs::exists(dir / "fresh.bin"));
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
  }
}

TEST(TraceFile, WriteFailureWarnsOnceAtTheEnd) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  write_bytes(dir / "image.bin", pattern_bytes(88, 8));
  Caller caller = caller_on(machine, dir.path(), {"-l", "image.bin", "-d", "1"});
  // /dev/full opens normally and fails on writing, so this path gets past the checks made at the
  // start.
  caller.env["KVOEEP_TRACE"] = "/dev/full";
  const CallerResult r = run_caller(caller);
  const std::string warning =
      "WARNING: Trace file \"/dev/full\" could not be written; the trace is incomplete\n";
  EXPECT_TRUE(r.output.starts_with("Selected: 4726 2c6f [b:02 s:00 f:00]\n")) << r.output;
  EXPECT_TRUE(r.output.ends_with(" -- Complete (0.00 sec) --\n" + warning)) << r.output;
  // Equal first and last positions mean a single warning. The check above is needed with it, as
  // both searches would also agree if there were none.
  EXPECT_EQ(r.output.find("WARNING"), r.output.rfind("WARNING"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_bytes(dir / "eeprom.bin").size(), 512u);
}

TEST(TraceFile, AnEarlierTraceIsReplacedByThisRunsTrace) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  // Long enough that writing over the start without truncating would leave a tail of x. The search
  // below looks for "xx" because a single x occurs in numbers such as 0x000.
  write_file(dir / "trace.txt", std::string(100000, 'x'));
  Caller caller = caller_on(machine, dir.path(), {"-s", "out.bin", "-d", "1"});
  caller.env["KVOEEP_TRACE"] = "trace.txt";
  const CallerResult r = run_caller(caller);
  EXPECT_EQ(r.exit_code, 0);
  const std::string trace = read_text(dir / "trace.txt");
  EXPECT_TRUE(trace.starts_with("cfg R 00:00.0 0x000 -> 0xffffffff\n")) << trace.substr(0, 80);
  EXPECT_EQ(trace.find("xx"), std::string::npos);
}

}  // namespace
}  // namespace kvo::test
