// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz targets.
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>

#include "options.h"

namespace kvo::fuzz {

std::vector<std::string> split_at_zeros(const std::uint8_t* data, std::size_t size,
                                        std::size_t limit) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (pieces.size() == limit) break;
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(data[i]));
    }
  }
  return pieces;
}

const std::filesystem::path& private_bench() {
  static const std::filesystem::path folder = [] {
    char pattern[] = "/tmp/kvoeep-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    std::filesystem::path path(made);
    std::filesystem::copy(std::filesystem::path(KVO_SOURCE_DIR) / "examples", path,
                          std::filesystem::copy_options::recursive);
    unsetenv("OS");
    unsetenv("KVOEEP_TRACE");
    return path;
  }();
  // Registered once the folder is made, so it runs before the path goes; a crash keeps the
  // folder for a look at what the run left.
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ec;
                                        std::filesystem::remove_all(folder, ec);
                                      }) == 0;
  (void)removed_at_exit;
  return folder;
}

namespace {

// The private folder as seen from the working folder.
const std::filesystem::path& private_bench_from_here() {
  static const std::filesystem::path relative = [] {
    std::error_code ec;
    auto path = std::filesystem::relative(private_bench(), std::filesystem::current_path(), ec);
    if (ec || path.empty()) std::abort();
    return path;
  }();
  return relative;
}

// An option word whose value names a file or folder the run may read or write. A long option
// may be abbreviated to any prefix after its "--" (an ambiguous one is refused by the program,
// so taking it for a path option costs nothing).
bool takes_path(std::string_view word) {
  if (word.size() == 2 && (word[0] == '-' || word[0] == '/')) {
    const int letter = std::tolower(static_cast<unsigned char>(word[1]));  // of either case
    return letter == 'l' || letter == 's';
  }
  if (word.size() <= 2 || !word.starts_with("--")) return false;
  for (const std::string_view name : {"--load", "--save", "--verify", "--capture", "--backup"}) {
    if (name.starts_with(word)) return true;
  }
  return false;
}

std::string inside_private_folder(const std::string& path) {
  return (private_bench_from_here() / path).string();
}

}  // namespace

void keep_inside_private_folder(std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].find('/') != std::string::npos || args[i].find("..") != std::string::npos) {
      args[i] = "fuzz.bin";
    }
  }
  // What is left names paths relative to the working folder: they are put in the private one.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::size_t equals = args[i].find('=');
    if (args[i].starts_with("--") && equals != std::string::npos &&
        takes_path(std::string_view(args[i]).substr(0, equals)) && equals + 1 < args[i].size()) {
      args[i] = args[i].substr(0, equals + 1) + inside_private_folder(args[i].substr(equals + 1));
    }
    const bool option_like = !args[i].empty() && (args[i][0] == '-' || args[i][0] == '/');
    if (i >= 2 && takes_path(args[i - 1]) && !option_like) {
      args[i] = inside_private_folder(args[i]);
    }
  }
}

bool names_only_private_paths(const std::vector<std::string>& args) {
  app::ProgramOptions options;
  QuietConsole console;
  if (app::parse_options(args, options, console) != app::OPTIONS_GO_ON) return true;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(private_bench());
  for (const std::string* named :
       {&options.file_name, &options.backup_file, &options.capture_dir}) {
    if (named->empty()) continue;
    std::error_code ec;
    const auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(*named), ec);
    if (ec) return false;
    const auto [folder_end, path_at] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    if (folder_end != folder.end()) return false;
  }
  return true;
}

const std::filesystem::path& fast_private_bench() {
  constexpr char FAST_WRITE_CYCLE[] = "write_cycle_us = 20";  // against the bench's 5 ms
  static const std::filesystem::path path = [&] {
    const std::filesystem::path bench = private_bench() / "bench.toml";
    std::ifstream in(bench);
    std::stringstream text;
    text << in.rdbuf();
    const std::filesystem::path fast = private_bench() / "fast-bench.toml";
    std::ofstream out(fast);
    out << std::regex_replace(text.str(), std::regex("write_cycle_us = [0-9]+"), FAST_WRITE_CYCLE);
    if (!out.flush()) std::abort();
    return fast;
  }();
  return path;
}

}  // namespace kvo::fuzz
