// SPDX-License-Identifier: MIT
// Files that are not what a run expects: a FIFO, a device, a huge machine file. Each is
// refused at once with its usual error; nothing waits and nothing aborts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "careless_caller.h"
#include "e2e_machine.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

// Follows the machine file's own error: without a machine there is no device to select, and 03 is
// the exit code the test expects.
const std::string NO_DEVICE =
    "ERROR: Unable to select device or device does not exist\n"
    "  -- KvoEep halted (error 03) --\n";

struct OddMachine {
  const char* what;
  // Called once the case's TempDir exists, because the path, which the expected message repeats,
  // is not known when the table is built.
  std::function<std::string(const fs::path&)> make;  // returns the KVOEEP_MACHINE value
  std::string reason;
};

TEST(OddFiles, MachineFileThatIsNoRegularFileOrTooLargeIsRefusedAtOnce) {
  const OddMachine cases[] = {
      {"a FIFO",
       [](const fs::path& d) {
         // Nothing opens the other end, so a plain blocking open for reading would wait forever.
         mkfifo((d / "bench.toml").c_str(), 0644);
         return (d / "bench.toml").string();
       },
       "cannot read the file (it is not a regular file)"},
      {"an endless device", [](const fs::path&) { return std::string("/dev/zero"); },
       "cannot read the file (it is not a regular file)"},
      {"a file over 16 MiB",
       [](const fs::path& d) {
         write_file(d / "bench.toml", "[machine]\n");
         // Resizing needs an existing file, hence the write before it. The size becomes 16777216 +
         // 1 bytes, one past the limit, and the added part reads as zeros.
         fs::resize_file(d / "bench.toml", (16u << 20) + 1);
         return (d / "bench.toml").string();
       },
       "the file is too large (more than 16 MiB)"},
  };
  for (const OddMachine& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string machine = c.make(dir.path());
    const CallerResult r = run_caller(caller_on(machine, dir.path(), {"-s", "out.bin", "-d", "1"}));
    // The whole output is compared, so an extra line fails the case too.
    EXPECT_EQ(r.output, "ERROR: Machine file \"" + machine + "\": " + c.reason + "\n" + NO_DEVICE);
    EXPECT_EQ(r.exit_code, 3);
  }
}

TEST(OddFiles, FileToLoadThatIsNoRegularFileIsRefusedAtOnce) {
  for (const char* kind : {"FIFO", "device"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const auto machine = write_chip_machine(dir, {0x4726});
    if (std::string(kind) == "FIFO") {
      mkfifo((dir / "image.bin").c_str(), 0644);
    } else {
      // The link gives both kinds the same file name, so one expected message serves both.
      fs::create_symlink("/dev/zero", dir / "image.bin");
    }
    const CallerResult r =
        run_caller(caller_on(machine, dir.path(), {"-l", "image.bin", "-d", "1"}));
    EXPECT_EQ(r.output,
              "Selected: 4726 2c6f [b:02 s:00 f:00]\n"
              "ERROR: Unable to load file \"image.bin\": it is not a regular file\n"
              "  -- KvoEep halted (error 05) --\n");
    EXPECT_EQ(r.exit_code, 5);
    // The test never creates this image and the first write to the EEPROM would, so its absence
    // shows that nothing was written.
    EXPECT_FALSE(fs::exists(dir / "eeprom.bin"));
  }
}

}  // namespace
}  // namespace kvo::test
