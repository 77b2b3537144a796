// SPDX-License-Identifier: MIT
// Helpers shared by the test programs.
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kvo::test {

// Gives tests scratch folders, whole-file reads and writes, and runs of the built program in a
// child process. A run puts the input text into a file in a fresh TempDir, forks, points the
// child's standard streams at files there, waits for it to end and reads the output back. Files
// rather than pipes mean the child cannot block on a full pipe while the parent waits. The folder
// goes away when the run function returns, after the texts are in the result.
TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("kvoeep-test-" + std::to_string(rd()) + std::to_string(attempt));
    // False means the name already exists, so the loop tries another. With rd() giving 123 on
    // attempt 0 the name ends in "1230". Other failures throw from this call.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code form reports failure without throwing; an exception leaving a destructor would
  // end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Converting char to uint8_t keeps the bit pattern: a file byte FF comes back as 255 even where
  // char is signed.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// Called in the child after fork, so the test program's own environment stays as it was. The
// removals come first so that values given in `env` win.
void apply_environment(const std::map<std::string, std::optional<std::string>>& env) {
  for (const char* name : {"OS", "KVOEEP_MACHINE", "KVOEEP_TRACE"}) unsetenv(name);
  for (const auto& [name, value] : env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

}  // namespace

namespace {

const char* from_environment(const char* name, const char* built) {
  const char* given = std::getenv(name);
  // A variable set to the empty string counts as not set.
  return given != nullptr && *given != 0 ? given : built;
}

}  // namespace

const char* kvoeep_binary() {
  // Looked up once per process, at the first call; later changes of the variable have no effect
  // here.
  static const char* const binary = from_environment("KVOEEP_TEST_BINARY", KVO_BUILT_KVOEEP);
  return binary;
}

const char* source_dir() {
  static const char* const dir = from_environment("KVOEEP_TEST_SOURCE_DIR", KVO_BUILT_SOURCE_DIR);
  return dir;
}

namespace {

// Runs the binary; standard error goes into `err_path`, or with standard output when empty.
int run_binary(const std::vector<std::string>& args, const std::filesystem::path& in_path,
               const std::filesystem::path& out_path, const std::filesystem::path& err_path,
               const std::map<std::string, std::optional<std::string>>& env,
               const std::filesystem::path& working_dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    apply_environment(env);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or print twice.
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(127);
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Sharing one descriptor shares the file offset, so the two streams land in the order written
    // instead of overwriting each other.
    const int err =
        err_path.empty() ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string program = KVOEEP_BINARY;
    argv.push_back(program.data());
    // execv wants mutable char pointers. `copies` is complete before its pointers are taken and
    // must not grow afterwards.
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached when execv fails; the test then sees exit code 127.
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child killed by a signal reports 128 plus its number, as shells do: signal 11 gives 139.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

RunResult run_kvoeep(const std::vector<std::string>& args, const std::string& input,
                     const std::map<std::string, std::optional<std::string>>& env,
                     const std::filesystem::path& working_dir) {
  TempDir io;
  write_file(io / "stdin", input);
  RunResult result;
  result.exit_code = run_binary(args, io / "stdin", io / "stdout", {}, env, working_dir);
  result.output = read_text(io / "stdout");
  return result;
}

SeparateRun run_kvoeep_apart(const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env,
                             const std::filesystem::path& working_dir) {
  TempDir io;
  // The empty file gives a program that reads its input an immediate end of file.
  write_file(io / "stdin", "");
  SeparateRun result;
  result.exit_code = run_binary(args, io / "stdin", io / "stdout", io / "stderr", env, working_dir);
  result.output = read_text(io / "stdout");
  result.errors = read_text(io / "stderr");
  return result;
}

}  // namespace kvo::test
