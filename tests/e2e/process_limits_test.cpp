// SPDX-License-Identifier: MIT
// The limits a process meets: a file-size limit, every terminating signal, long names; each
// ends in a clear result, the old files kept and no temporary file left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>

#include "careless_caller.h"
#include "e2e_machine.h"
#include "eeprom_images.h"
#include "running_program.h"
#include "test_support.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

constexpr rlim_t FILE_SIZE_LIMIT = 8192;  // `ulimit -f 8`: smaller than a switch's save

// A switch whose controller answers slowly: a transfer takes many seconds of real time, one
// value a few milliseconds, so a signal sent at the first progress mark comes between values.
ChipSetup slow_switch() {
  return board_paced(0x2620);
}

// Every file in the folder and below it, by name relative to it.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.insert(fs::relative(entry.path(), dir).string());
  }
  return names;
}

struct LimitCase {
  const char* name;
  std::vector<std::string> args;
  bool traced;
  std::string reason_line;  // a line of the output (regular expression)
};

// `ulimit -f`: the write past the limit fails with EFBIG and takes the path every failed write
// takes; the files there before stay as they were, and nothing else is left.
TEST(ProcessLimits, FileSizeLimitFailsTheWriteAndKeepsTheOldFiles) {
  const LimitCase cases[] = {
      {"save",
       {"-s", "old.bin", "-d", "1"},
       false,
       "ERROR: Unable to save file \"old.bin\": File too large\n"},
      {"backup",
       {"-l", "image.bin", "-d", "1", "--backup", "old.bin"},
       false,
       "ERROR: Unable to save file \"old.bin\": File too large\n"
       "ERROR: Backup into \"old.bin\" failed; nothing was written to the EEPROM\n"},
      {"capture",
       {"--capture", "cap"},
       false,
       "ERROR: Unable to save file \"cap/images/02-00.0.bin\": File too large\n"},
      {"load with a trace",
       {"-l", "image.bin", "-d", "1"},
       true,
       "ERROR: Machine file \"[^\"]+\": the EEPROM image \"[^\"]+eeprom.bin\" of device 02:00.0 "
       "could not be written \\(File too large\\)\n"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x2620});
    const auto eeprom = pattern_bytes(16384, 3);
    write_bytes(dir / "eeprom.bin", eeprom);
    write_bytes(dir / "image.bin", pattern_bytes(4096, 5));
    write_file(dir / "old.bin", "earlier save");
    const auto before = files_in(dir.path());
    Caller caller = caller_on(machine, dir.path(), c.args);
    caller.file_size_limit = FILE_SIZE_LIMIT;
    if (c.traced) caller.env["KVOEEP_TRACE"] = (dir / "trace.txt").string();
    const CallerResult r = run_caller(caller);

    EXPECT_EQ(r.exit_code, 5) << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex(c.reason_line))) << r.output;
    EXPECT_NE(r.output.find("  -- KvoEep halted (error 05) --\n"), std::string::npos);
    EXPECT_EQ(read_text(dir / "old.bin"), "earlier save");
    EXPECT_EQ(read_bytes(dir / "eeprom.bin"), eeprom);
    auto after = files_in(dir.path());
    after.erase("trace.txt");
    EXPECT_EQ(after, before);
  }
}

struct SignalCase {
  const char* name;
  std::vector<std::string> args;
  std::string mark;  // printed once values move
  std::string then;  // what follows the mark (regular expression)
};

// Each signal whose default ends the process stops a load or a save between two values, as
// SIGINT does: the Interrupted line, exit 5, the old file kept and nothing left behind.
TEST(ProcessLimits, EveryTerminatingSignalStopsBetweenValues) {
  const int signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                         SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR};
  const SignalCase cases[] = {
      {"load",
       {"-l", "image.bin", "-d", "1"},
       "Writing data to EEPROM....00%\b\b\b",
       "ERROR: Interrupted at offset:[0-9A-F]+\n -- Complete \\([0-9.]+ sec\\) --\n"
       "  -- KvoEep halted \\(error 05\\) --\n"},
      {"save",
       {"-s", "old.bin", "-d", "1"},
       "Writing EEPROM data to file \"old.bin\".....",
       "failed\nERROR: Interrupted at offset:[0-9A-F]+\n  -- KvoEep halted \\(error 05\\) --\n"},
  };
  for (const SignalCase& c : cases) {
    for (const int signal_number : signals) {
      SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(signal_number));
      TempDir dir;
      const auto machine = write_chip_machine(dir, slow_switch());
      write_bytes(dir / "image.bin", pattern_bytes(12180, 4));
      write_bytes(dir / "eeprom.bin", pattern_bytes(16384, 5));
      write_file(dir / "old.bin", "earlier save");
      auto before = files_in(dir.path());
      before.erase("eeprom.bin");
      RunningProgram run(c.args, machine, dir.path());
      ASSERT_TRUE(run.wait_for(c.mark));
      run.send(signal_number);
      const RunResult r = run.finish();
      EXPECT_EQ(r.exit_code, 5) << r.output;
      const std::string after_mark = r.output.substr(r.output.find(c.mark) + c.mark.size());
      EXPECT_TRUE(std::regex_match(after_mark, std::regex(c.then))) << after_mark;
      EXPECT_EQ(read_text(dir / "old.bin"), "earlier save");
      auto after = files_in(dir.path());
      after.erase("eeprom.bin");  // what the load wrote before the signal
      EXPECT_EQ(after, before);
    }
  }
}

// A name the file system takes is saved whatever the temporary file's name: a 255-character
// name, and a path of 4095 characters (PATH_MAX less its terminating zero).
TEST(ProcessLimits, LongestNameAndPathAreSaved) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  write_bytes(dir / "eeprom.bin", pattern_bytes(512, 7));
  const std::string longest_name(255, 'n');
  // Folders of 200 characters below the test folder, then a name that makes 4095 in all.
  fs::path deep = dir.path();
  while (deep.string().size() + 1 + 200 + 1 + 10 < 4095) {
    deep /= std::string(200, 'd');
    fs::create_directory(deep);
  }
  const fs::path longest_path = deep / std::string(4095 - deep.string().size() - 1, 'p');
  ASSERT_EQ(longest_path.string().size(), 4095u);
  for (const fs::path& target : {dir / longest_name, longest_path}) {
    SCOPED_TRACE(target.string().size());
    const RunResult r = run_kvoeep({"--save=" + target.string(), "-d", "1"}, "",
                                   {{"KVOEEP_MACHINE", machine.string()}}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_bytes(target).size(), 88u);
  }
}

// `ulimit -v`: the EEPROMs of a machine file take more memory than the run may have. The run
// says so and ends with exit 5; the capture it was making is gone.
TEST(ProcessLimits, OutOfMemoryIsSaidAndLeavesNothing) {
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
  TempDir dir;
  std::string text;
  for (int bus = 2; bus < 10; ++bus) {  // eight parts of 16 MiB
    text += "[[device]]\nlocation = \"0" + std::to_string(bus) +
            ":00.0\"\nvendor = 0x2C6F\ndevice = 0x2350\nmodel = \"pcie-bridge\"\n"
            "header_type = 1\neeprom = { size = 16777216, address_bytes = 3 }\n";
  }
  write_file(dir / "bench.toml", text);
  Caller caller = caller_on(dir / "bench.toml", dir.path(), {"--capture", "cap"});
  caller.address_space_limit = rlim_t{64} << 20;
  const CallerResult r = run_caller(caller);
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_TRUE(r.output.ends_with("ERROR: Out of memory\n  -- KvoEep halted (error 05) --\n"))
      << r.output;
  EXPECT_FALSE(fs::exists(dir / "cap"));
}

// Runs the program under `ulimit -v` of `kib` KiB.
CallerResult run_limited(const Caller& base, rlim_t kib) {
  Caller caller = base;
  caller.address_space_limit = kib << 10;
  return run_caller(caller);
}

constexpr int LOADER_FAILED = 127;  // the dynamic loader could not map the program's libraries

// `ulimit -v` at every limit from the lowest at which the program starts to the first at
// which a save passes: each run either succeeds or says it ran out of memory, never aborts;
// under --json its standard output is the result object even then.
TEST(ProcessLimits, OutOfMemoryIsSaidAtEveryLimit) {
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x4726});
  const auto eeprom = pattern_bytes(512, 9);
  write_bytes(dir / "eeprom.bin", eeprom);
  const Caller save = caller_on(machine, dir.path(), {"-s", "out.bin", "-d", "1"});
  const Caller list = caller_on(machine, dir.path(), {"--list"});
  const Caller json = [&] {
    Caller run = caller_on(machine, dir.path(), {"-s", "out.bin", "-d", "1", "--json"});
    run.err = Stream::closed;  // what is read back is standard output alone
    return run;
  }();
  // The lowest limit at which the program gets to run at all.
  rlim_t low = 1024;
  rlim_t high = 1024 * 1024;
  while (high - low > 4) {
    const rlim_t middle = (low + high) / 2;
    (run_limited(save, middle).exit_code == LOADER_FAILED ? low : high) = middle;
  }
  const std::string out_of_memory = "ERROR: Out of memory\n  -- KvoEep halted (error 05) --\n";
  constexpr rlim_t STEP_KIB = 4;
  constexpr rlim_t SPAN_KIB = 8192;  // far more than the program needs beyond its start
  bool saved = false;
  for (rlim_t kib = high; kib < high + SPAN_KIB && !saved; kib += STEP_KIB) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    for (const Caller* caller : {&save, &list, &json}) {
      std::filesystem::remove(dir / "out.bin");
      const CallerResult r = run_limited(*caller, kib);
      if (r.exit_code == 0) {
        if (caller == &save)
          saved = read_bytes(dir / "out.bin") == std::vector(eeprom.begin(), eeprom.begin() + 88);
        continue;
      }
      EXPECT_EQ(r.exit_code, 5) << r.output;
      if (caller == &json) {
        ASSERT_TRUE(nlohmann::json::accept(r.output)) << r.output;
        EXPECT_EQ(nlohmann::json::parse(r.output)["exit_code"], 5) << r.output;
      } else {
        EXPECT_TRUE(r.output.ends_with(out_of_memory)) << r.output;
      }
      EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
      if (r.exit_code != 5) return;
    }
  }
  EXPECT_TRUE(saved) << "no limit up to " << high + SPAN_KIB << " KiB let the save pass";
}

}  // namespace
}  // namespace kvo::test
