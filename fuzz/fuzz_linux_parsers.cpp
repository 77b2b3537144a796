// SPDX-License-Identifier: MIT
// Fuzz target: what the Linux backend reads from the kernel, parsed from any text: resource
// listings, the MCFG table, sysfs directory names, the lockdown file and the firmware memory
// map. No device is touched: every file is one this target writes in a folder of its own.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ecam_allocations.h"
#include "fuzz_support.h"
#include "linux/acpi_tables.h"
#include "linux/bar_resources.h"
#include "linux/firmware_memory.h"
#include "linux/kernel_state.h"
#include "linux/memory_bars.h"
#include "linux/resource_listing.h"
#include "linux/sysfs_functions.h"

namespace {

namespace fs = std::filesystem;

// A fault the parsers must never let through: the process stops so libFuzzer keeps the input.
void expect(bool holds) {
  if (!holds) std::abort();
}

const fs::path& scratch_folder() {
  static const fs::path folder = [] {
    char pattern[] = "/tmp/kvoeep-fuzz-linux-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    return fs::path(made);
  }();
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ec;
                                        fs::remove_all(folder, ec);
                                      }) == 0;
  (void)removed_at_exit;
  return folder;
}

void put(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void resource_listing(const std::string& text) {
  for (const kvo::platform::BarResource& bar : kvo::platform::parse_bar_resources(text)) {
    expect(bar.size != 0 && bar.index < kvo::platform::RESOURCE_BAR_LINES);
    expect(bar.address == 0 || bar.address + (bar.size - 1) >= bar.address);
  }
  for (unsigned index = 0; index < kvo::platform::RESOURCE_BAR_LINES; ++index) {
    const kvo::platform::BarResource bar = kvo::platform::listed_memory_bar(text, index);
    expect(bar.size == 0 || bar.address + (bar.size - 1) >= bar.address);
  }
  const kvo::platform::SysfsFunction function{3, 0x10, "0000:03:02.0", "/nowhere", -1, false};
  for (const kvo::platform::MemoryBar& bar :
       kvo::platform::parse_resource_listing(text, function, 0)) {
    (void)bar;
  }
}

void mcfg(const std::string& bytes) {
  std::vector<std::uint8_t> table = {'M', 'C', 'F', 'G'};
  table.insert(table.end(), bytes.begin(), bytes.end());
  const kvo::platform::EcamMap map =
      kvo::platform::ecam_map(kvo::platform::mcfg_allocations(table));
  for (const kvo::platform::EcamAllocation& window : map.windows) {
    expect(window.start_bus <= window.end_bus);
    // Every bus a window serves takes its addresses back to that bus through that window.
    for (unsigned bus = window.start_bus; bus <= window.end_bus; ++bus) {
      if (kvo::platform::ecam_window_for_bus(map, static_cast<std::uint8_t>(bus)) != &window) {
        continue;
      }
      const auto target = kvo::platform::ecam_target(
          map, window.base + (std::uint64_t{bus} << kvo::platform::ECAM_BUS_SHIFT) + 0x104);
      expect(target && target->window == &window && target->bus == bus && target->offset == 0x104);
    }
  }
}

void sysfs_name(const std::string& name) {
  if (const auto parsed = kvo::platform::parse_sysfs_name(name)) {
    (void)kvo::platform::function_label(parsed->bus, parsed->devfn);
  }
}

void lockdown(const std::string& text) {
  const fs::path file = scratch_folder() / "lockdown";
  put(file, text);
  (void)kvo::platform::lockdown_active(kvo::platform::read_lockdown_mode(file));
}

// One firmware memory map entry: its start, end and type, one per line of the text.
void memory_map(const std::string& text) {
  const fs::path entry = scratch_folder() / "memmap" / "0";
  fs::create_directories(entry);
  std::size_t at = 0;
  for (const char* name : {"start", "end", "type"}) {
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    put(entry / name, text.substr(std::min(at, text.size()), line_end - std::min(at, line_end)));
    at = line_end + 1;
  }
  for (const kvo::platform::AddressRange& range :
       kvo::platform::firmware_memory(scratch_folder() / "memmap")) {
    expect(range.start < range.end);
  }
}

}  // namespace

// The whole input is an MCFG table; split at zero bytes, its pieces are a resource listing, a
// sysfs name, a lockdown file and a firmware memory map entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mcfg(std::string(reinterpret_cast<const char*>(data), size));
  const std::vector<std::string> pieces = kvo::fuzz::split_at_zeros(data, size, 4);
  const auto piece = [&pieces](std::size_t i) { return i < pieces.size() ? pieces[i] : ""; };
  resource_listing(piece(0));
  sysfs_name(piece(1));
  lockdown(piece(2));
  memory_map(piece(3));
  return 0;
}
