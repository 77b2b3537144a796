// SPDX-License-Identifier: MIT
// The device prompt in a real pseudo-terminal: the list, wrong entries, cancel, end of input.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "test_support.h"

namespace kvo::test {
namespace {

// Runs the program under a pseudo-terminal and compares what its device prompt shows, down to the
// control characters, along with the exit code. The fixture writes a machine file with two chips,
// a Terminal forks the program on it, and a test then takes turns between reading up to an
// expected ending and typing an answer. Reading hands over the screen text and clears it, so an
// expectation covers just what came since the read before. Waiting for the exit comes last, as it
// drains the terminal and reaps the child.
const char* TWO_CHIPS = R"(
[machine]
access_ns = 0
[[device]]
location = "02:00.0"
vendor = 0x2C6F
device = 0x4726
model = "local-bus"
bars = [ { size = 0x200, address = 0xFE000000, type = "mem32" } ]
[[device]]
location = "03:00.0"
vendor = 0x2C6F
device = 0x2350
header_type = 1
model = "pcie-bridge"
)";

// Ends without a newline, because the program stops here to wait for input and read_until matches
// the end of the screen.
const std::string PROMPT = "\t   Device selection --> ";

// kvoeep on the slave side of a pseudo-terminal; the test types on the master side.
class Terminal {
 public:
  Terminal(const std::filesystem::path& machine, const std::filesystem::path& dir) {
    // In the child, forkpty returns 0 with the slave side as its standard input, output and error.
    // The child must end in execl or _exit, or a second copy of the test runner would carry on.
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      unsetenv("OS");
      unsetenv("KVOEEP_TRACE");
      setenv("KVOEEP_MACHINE", machine.c_str(), 1);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execl(KVOEEP_BINARY, KVOEEP_BINARY, "-s", "out.bin", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Terminal() {
    if (master_ >= 0) close(master_);
    // A negative exit_code_ means the child was not reaped yet. After wait_exit its pid may belong
    // to another process, so it must not be signalled.
    if (pid_ > 0 && exit_code_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Reads until the screen so far ends with `text` (or 10 s pass); returns what came.
  std::string read_until(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ends_with(screen_, text) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      // Polling in 100 ms slices lets the loop check its deadline even when the program prints
      // nothing.
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      // On Linux, reading the master fails once the slave side is closed, so an error here is the
      // normal end of output.
      if (got <= 0) break;
      screen_.append(buffer, static_cast<std::size_t>(got));
    }
    std::string seen = screen_;
    screen_.clear();
    return seen;
  }

  void type(const std::string& keys) {
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int wait_exit() {
    (void)read_until("\x01never");  // drain until the program closes the terminal
    int status = 0;
    waitpid(pid_, &status, 0);
    // Death by a signal becomes 128, which is not negative, so the destructor still sees the child
    // as reaped.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return exit_code_;
  }

 private:
  static bool ends_with(const std::string& s, const std::string& tail) {
    // The size test comes first because the unsigned subtraction would wrap for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  int master_ = -1;
  pid_t pid_ = -1;
  int exit_code_ = -1;
  std::string screen_;
};

class PromptInTerminal : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir_ / "bench.toml", TWO_CHIPS); }
  TempDir dir_;
};

// A terminal turns "\n" into "\r\n" and echoes what is typed.
TEST_F(PromptInTerminal, WrongEntryAndNonNumberShowThePromptAgainThenCancel) {
  Terminal t(dir_ / "bench.toml", dir_.path());
  const std::string list = t.read_until(PROMPT);
  EXPECT_EQ(list,
            "\r\n"
            "\t\t     1. 4726 2c6f  [4726 00 - b:02 s:00 f:00]\r\n"
            "\t\t     2. 2350 2c6f  [2350 00 - b:03 s:00 f:00]\r\n"
            "\t\t     0. Cancel\r\n\r\n" +
                PROMPT);
  t.type("3\n");
  // The list has entries 0 to 2, so 3 is out of range. The expected text is the terminal's echo
  // and the prompt, without the list again.
  EXPECT_EQ(t.read_until(PROMPT), "3\r\n" + PROMPT);
  t.type("two\n");
  EXPECT_EQ(t.read_until(PROMPT), "two\r\n" + PROMPT);
  t.type("0\n");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin"));
}

TEST_F(PromptInTerminal, ChoiceSelectsAndSaves) {
  Terminal t(dir_ / "bench.toml", dir_.path());
  (void)t.read_until(PROMPT);
  t.type("1\n");
  EXPECT_EQ(t.read_until("(88 bytes)\r\n"),
            "1\r\n\r\n\r\nSelected: 4726 2c6f [b:02 s:00 f:00]\r\n"
            "Writing EEPROM data to file \"out.bin\".....Ok (88 bytes)\r\n");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out.bin"));
}

TEST_F(PromptInTerminal, EndOfInputEndsWithInvalidSelection) {
  Terminal t(dir_ / "bench.toml", dir_.path());
  (void)t.read_until(PROMPT);
  t.type("\x04");  // Ctrl-D at the start of a line
  // Ctrl-D on an empty line makes the program's read return zero bytes. The terminal does not echo
  // it, so the leading line break is the program's own.
  EXPECT_EQ(t.read_until("(error 03) --\r\n"),
            "\r\nERROR: Unable to select device or device does not exist\r\n"
            "  -- KvoEep halted (error 03) --\r\n");
  EXPECT_EQ(t.wait_exit(), 3);
}

}  // namespace
}  // namespace kvo::test
