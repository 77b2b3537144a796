// SPDX-License-Identifier: MIT
// The whole-program fuzz target leaves the working folder as it found it: libFuzzer keeps its
// corpus and crash files there, and every file a fuzzed run names lands in the private bench.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kvo::test {
namespace {

// Arguments as the target takes them: separated by zero bytes.
void run_target(const std::vector<std::string>& args) {
  std::vector<std::uint8_t> input;
  for (const std::string& arg : args) {
    input.insert(input.end(), arg.begin(), arg.end());
    input.push_back(0);
  }
  input.pop_back();
  (void)LLVMFuzzerTestOneInput(input.data(), input.size());
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

struct WritingRun {
  std::vector<std::string> args;
  const char* written;  // in the private bench
};

TEST(RunProgramTarget, FilesGoToThePrivateBenchAndTheWorkingFolderStays) {
  TempDir work;
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  std::filesystem::create_directory(work / "corpus");  // a relative corpus, as libFuzzer gets it
  write_file(work / "corpus" / "seed", "-s");
  const WritingRun runs[] = {
      {{"-s", "short.bin", "-d", "1"}, "short.bin"},
      {{"-S", "upper.bin", "-d", "1"}, "upper.bin"},
      {{"--save", "long.bin", "-d", "1"}, "long.bin"},
      {{"--save=equals.bin", "-d", "1"}, "equals.bin"},
      {{"--load", "short.bin", "-d", "1", "--backup", "backup.bin"}, "backup.bin"},
      {{"--capture", "captured"}, "captured"},
      // Abbreviated long options name their paths the same way.
      {{"--sa", "abbreviated.bin", "-d", "1"}, "abbreviated.bin"},
      {{"--sav=abbreviated-equals.bin", "-d", "1"}, "abbreviated-equals.bin"},
      {{"--lo", "short.bin", "-d", "1", "--ba", "backup-abbreviated.bin"},
       "backup-abbreviated.bin"},
      {{"--capt", "captured-abbreviated"}, "captured-abbreviated"},
      {{"-s", "../escape.bin", "-d", "1"}, "fuzz.bin"},
  };
  const auto& bench = kvo::fuzz::private_bench();
  for (const WritingRun& run : runs) {
    SCOPED_TRACE(run.args[0] + " " + run.args[1]);
    run_target(run.args);
    EXPECT_EQ(std::filesystem::current_path(), work.path());
    EXPECT_TRUE(std::filesystem::exists(bench / run.written));
    EXPECT_EQ(names_in(work.path()), std::vector<std::string>{"corpus"});
    EXPECT_EQ(names_in(work / "corpus"), std::vector<std::string>{"seed"});
  }
  ASSERT_EQ(chdir(KVO_SOURCE_DIR), 0);
}

}  // namespace
}  // namespace kvo::test
