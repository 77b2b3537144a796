// Standard descriptors a caller left closed, and output that cannot be written: the files of
// the run stay clean, and the transfer and its exit code are the same as on a terminal.
#include <gtest/gtest.h>

#include "careless_caller.h"
#include "e2e_machine.h"
#include "eeprom_images.h"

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
      {"output closed",
       Stream::captured,
       Stream::closed,
       Stream::captured,
       false,
       {"-s", "out.bin", "-d", "1"},
       0,
       true},
      {"output and error closed",
       Stream::captured,
       Stream::closed,
       Stream::closed,
       false,
       {"-s", "out.bin", "-d", "1"},
       0,
       true},
      {"output closed, traced",
       Stream::captured,
       Stream::closed,
       Stream::captured,
       true,
       {"-s", "out.bin", "-d", "1"},
       0,
       true},
      {"all three closed",
       Stream::closed,
       Stream::closed,
       Stream::closed,
       true,
       {"-s", "out.bin", "-d", "1"},
       0,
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

}  // namespace
}  // namespace kvo::test
