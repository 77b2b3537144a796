// SPDX-License-Identifier: MIT
// Progress on standard error when it is a terminal: overwritten in place, cleared at the end,
// and standard output byte for byte what it is without a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "e2e_machine.h"
#include "eeprom_images.h"
#include "test_support.h"

namespace kvo::test {
namespace {

struct TerminalRun {
  std::string terminal;  // what standard error showed
  std::string output;    // standard output, a plain file
  int exit_code = -1;
};

// kvoeep with standard error on a pseudo-terminal and standard output in a file.
TerminalRun run_with_terminal_stderr(const TempDir& dir, const std::filesystem::path& machine,
                                     const std::vector<std::string>& args) {
  const std::string out_path = (dir / "stdout.txt").string();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    unsetenv("OS");
    unsetenv("KVOEEP_TRACE");
    setenv("KVOEEP_MACHINE", machine.c_str(), 1);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(KVOEEP_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KVOEEP_BINARY, argv.data());
    _exit(127);
  }
  TerminalRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // the program closed the terminal
    run.terminal.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  run.output = read_text(out_path);
  return run;
}

// The percentages a terminal showed, checking that each is followed by four backspaces and
// that the last thing written blanks the figure; empty when anything else was written.
std::vector<int> percentages_shown(const std::string& terminal) {
  const std::string back = "\b\b\b\b";
  const std::string blank = "    " + back;
  if (terminal.size() < blank.size() || terminal.substr(terminal.size() - blank.size()) != blank) {
    return {};
  }
  const std::size_t body = terminal.size() - blank.size();
  if (body % 8 != 0) return {};
  std::vector<int> shown;
  for (std::size_t at = 0; at < body; at += 8) {
    const std::string figure = terminal.substr(at, 4);
    if (terminal.compare(at + 4, 4, back) != 0 || figure.back() != '%') return {};
    shown.push_back(std::atoi(figure.c_str()));
  }
  return shown;
}

struct ProgressCase {
  std::uint16_t chip;
  std::vector<std::string> args;
  std::string output;  // standard output after the selection line
};

TEST(Progress, OnATerminalStandardErrorOnlyAndClearedAtTheEnd) {
  const ProgressCase cases[] = {
      {0x2620,
       {"-s", "saved.bin", "-d", "1"},
       "Writing EEPROM data to file \"saved.bin\".....Ok (12180 bytes)\n"},
      {0x2350,
       {"-l", "image.bin", "-d", "1"},
       "Loading EEPROM data (516 bytes) from file...\n...Done\n\n"},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(hex(c.chip));
    TempDir dir;
    // Slow accesses: the transfer runs long enough by the bench's clock for a meter.
    const auto machine = write_chip_machine(dir, {c.chip, 0, "", "", 100000});
    write_bytes(dir / "image.bin", pattern_bytes(516, 3));
    write_bytes(dir / "eeprom.bin", std::vector<std::uint8_t>(eeprom_size_for(c.chip), 0xFF));
    const TerminalRun run = run_with_terminal_stderr(dir, machine, c.args);
    char selected[64];
    std::snprintf(selected, sizeof selected, "Selected: %04x 2c6f [b:02 s:00 f:00]\n", c.chip);
    EXPECT_EQ(run.output, selected + c.output);
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<int> shown = percentages_shown(run.terminal);
    ASSERT_FALSE(shown.empty()) << ::testing::PrintToString(run.terminal);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());  // no repeats
    EXPECT_LE(shown.back(), 100);
  }
}

// Under --json the run's lines share standard error with the progress, which still shows.
TEST(Progress, ShownBesideTheOtherLinesUnderJson) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x2620, 0, "", "", 100000});
  const TerminalRun run =
      run_with_terminal_stderr(dir, machine, {"-s", "saved.bin", "-d", "1", "--json"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.output.starts_with("{\"operation\":\"save\"")) << run.output;
  EXPECT_NE(run.terminal.find("Writing EEPROM data to file"), std::string::npos);
  EXPECT_NE(run.terminal.find("%\b\b\b\b"), std::string::npos)
      << ::testing::PrintToString(run.terminal);
}

TEST(Progress, NotShownWhereTheTransferPrintsItsOwn) {
  TempDir dir;
  const auto machine = write_chip_machine(dir, {0x2620, 0, "", "", 100000});
  write_bytes(dir / "image.bin", pattern_bytes(12180, 3));
  const TerminalRun run = run_with_terminal_stderr(dir, machine, {"-l", "image.bin", "-d", "1"});
  EXPECT_EQ(run.terminal, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("Writing data to EEPROM....00%\b\b\b08%"), std::string::npos);
}

}  // namespace
}  // namespace kvo::test
