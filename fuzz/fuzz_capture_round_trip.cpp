// SPDX-License-Identifier: MIT
// Fuzz target: the capture's round trip. A machine file is captured; the capture must load
// and, captured in turn, give the same files.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_support.h"
#include "machine_capture.h"
#include "platform.h"
#include "service.h"
#include "sim/sim_machine.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The machine file without its comments: they tell what the capture met on the machine it
// read (a BAR that did not fit, a chip left without its model), which a capture of the
// capture cannot know. Capture comments hold no '"', and no string holds a '#'.
std::string without_comments(const std::string& text) {
  std::string kept;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    line.erase(std::min(line.find('#'), line.size()));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) kept += line + '\n';
    at = end + 1;
  }
  return kept;
}

// Every file of a capture folder, by name relative to it, with its bytes.
std::string folder_contents(const fs::path& dir) {
  std::string all;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string name = fs::relative(it->path(), dir).string();
    const std::string bytes = contents(it->path());
    all += name + '\n' + (name == "machine.toml" ? without_comments(bytes) : bytes) + '\n';
  }
  return all;
}

int capture(const fs::path& machine, const fs::path& dir) {
  kvo::platform::set_current_platform(kvo::sim::make_machine_file_platform(machine.string()));
  kvo::service::reset_service();
  kvo::fuzz::QuietConsole console;
  const int code = kvo::app::run_capture(dir.string(), console);
  kvo::service::reset_service();
  kvo::platform::reset_current_platform();
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parts' times (transfer_us, access_ns, ...) make a capture as slow as a board would be:
  // they test the waits, which other targets reach, not what the capture writes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find("_us") != std::string_view::npos || text.find("_ns") != std::string_view::npos) {
    return 0;
  }
  const fs::path& folder = kvo::fuzz::private_bench();
  const fs::path machine = folder / "round-trip.toml";
  std::ofstream(machine, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::error_code ec;
  for (const char* name : {"first", "second"}) fs::remove_all(folder / name, ec);
  if (capture(machine, folder / "first") != 0) return 0;  // a machine that did not load, say
  // Functions the service cannot read are comments: a capture of nothing else holds no
  // function, and a machine without any is not captured.
  if (contents(folder / "first" / "machine.toml").find("[[device]]") == std::string::npos) {
    return 0;
  }
  // The capture loads, reads every chip as the first did, and writes the same files.
  if (capture(folder / "first" / "machine.toml", folder / "second") != 0) std::abort();
  if (folder_contents(folder / "first") != folder_contents(folder / "second")) std::abort();
  return 0;
}
