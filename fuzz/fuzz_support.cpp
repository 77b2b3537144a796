// Shared pieces of the fuzz targets.
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdlib>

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
    if (chdir(path.c_str()) != 0) std::abort();
    unsetenv("OS");
    unsetenv("KVOEEP_TRACE");
    return path;
  }();
  return folder;
}

void keep_inside_private_folder(std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].find('/') != std::string::npos || args[i].find("..") != std::string::npos) {
      args[i] = "fuzz.bin";
    }
  }
}

}  // namespace kvo::fuzz
