// SPDX-License-Identifier: MIT
// Fuzz target: whole-EEPROM loads into random 25xx parts behind a 0x2350, checking what they leave.
//
// Input: six bytes that draw the part and the command line, then the file to load. The part
// has 1 to 3 address bytes, a page of 1 to 256 bytes and 64 bytes to 4 KiB, filled from a
// seed; the load takes a random --page-size, --changed-only and --backup. After each run:
// exit 0 means the EEPROM holds the file; no byte past the file's end changed; any page,
// no larger than the part's or larger, loads a file the part holds; a backup is what the part
// held.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform.h"
#include "run_program.h"
#include "service.h"
#include "sim/sim_machine.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t HEADER_BYTES = 6;          // the part and the options, before the file
constexpr unsigned SMALLEST_PART_LOG2 = 6;       // 64 bytes
constexpr unsigned LARGEST_PART_LOG2 = 12;       // 4 KiB: larger parts add time, not paths
constexpr std::uint32_t ONE_BYTE_REACH = 0x100;  // offsets one address byte reaches
constexpr std::uint32_t VALUE_BYTES = 2;         // the load writes 16-bit values at least

// What the header bytes draw.
struct Draw {
  unsigned address_bytes = 2;
  bool reports_width = true;  // the chip's register names the width (else the load probes it)
  std::uint32_t part_page = 16;
  std::uint32_t part_size = 256;
  std::uint8_t seed = 0;          // of the EEPROM's contents before the load
  std::uint16_t page_option = 0;  // 0: no --page-size
  bool changed_only = false;
  bool backup = false;
};

Draw draw_from(const std::uint8_t* h) {
  Draw d;
  d.address_bytes = 1 + h[0] % 3;
  d.reports_width = (h[0] & 0x80) == 0;
  const unsigned largest = d.address_bytes == 1 ? 8 : LARGEST_PART_LOG2;  // one byte: 256 at most
  d.part_size = 1u << (SMALLEST_PART_LOG2 + h[1] % (largest - SMALLEST_PART_LOG2 + 1));
  d.part_page = std::min(1u << (h[2] % 9), d.part_size);
  d.seed = h[3];
  if ((h[4] & 1) != 0) d.page_option = static_cast<std::uint16_t>(2u << ((h[4] >> 1) % 8));
  d.changed_only = (h[5] & 1) != 0;
  d.backup = (h[5] & 2) != 0;
  return d;
}

Bytes seeded_contents(std::uint32_t size, std::uint8_t seed) {
  Bytes bytes(size);
  std::uint32_t state = 0x9E3779B9u ^ seed;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

void write_all(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

kvo::sim::MachineDescription machine_for(const Draw& d, const fs::path& image) {
  kvo::sim::MachineDescription desc;
  desc.access_ns = 0;
  kvo::sim::DeviceDescription chip;
  chip.location = {0x02, 0x00, 0};
  chip.vendor = 0x2C6F;
  chip.device = 0x2350;
  chip.revision = 0x21;
  chip.class_code = 0x060400;
  chip.header_type = 1;
  chip.model = kvo::sim::ModelKind::pcie_bridge;
  chip.keys.transfer_us = 0;
  chip.keys.reported_width = static_cast<std::uint8_t>(d.reports_width ? d.address_bytes : 0);
  kvo::sim::EepromDescription part;
  part.image = image;
  part.size = d.part_size;
  part.address_bytes = static_cast<std::uint8_t>(d.address_bytes);
  part.page_size = d.part_page;
  part.write_cycle_us = 0;
  chip.eeprom = part;
  desc.devices.push_back(chip);
  return desc;
}

std::vector<std::string> command_line(const Draw& d, const fs::path& file, const fs::path& backup) {
  std::vector<std::string> args{"kvoeep", "--load=" + file.string(), "--device", "02:00.0"};
  if (d.page_option != 0) args.push_back("--page-size=" + std::to_string(d.page_option));
  if (d.changed_only) args.emplace_back("--changed-only");
  if (d.backup) args.push_back("--backup=" + backup.string());
  return args;
}

// The byte at `offset` as the part's address lines see it: they wrap at its size.
std::uint8_t held_at(const Bytes& eeprom, std::size_t offset) {
  return eeprom[offset % eeprom.size()];
}

bool holds_file(const Bytes& eeprom, const Bytes& file) {
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (held_at(eeprom, i) != file[i]) return false;
  }
  return true;
}

void check(bool condition) {
  if (!condition) std::abort();
}

// A file the part holds whole, within what its address bytes reach.
bool part_takes(const Draw& d, std::size_t file_size) {
  const std::uint32_t reach = d.address_bytes == 1 ? ONE_BYTE_REACH : 0x10000;
  return file_size <= d.part_size && file_size <= reach;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HEADER_BYTES) return 0;
  const Draw d = draw_from(data);
  const Bytes file(data + HEADER_BYTES, data + size);
  const fs::path& folder = kvo::fuzz::private_bench();
  const fs::path image = folder / "spi-part.bin";
  const fs::path to_load = folder / "spi-file.bin";
  const fs::path backup = folder / "spi-backup.bin";
  const Bytes before = seeded_contents(d.part_size, d.seed);
  write_all(image, before);
  write_all(to_load, file);
  std::error_code ignored;
  fs::remove(backup, ignored);

  kvo::platform::set_current_platform(kvo::sim::build_machine(machine_for(d, image)));
  kvo::service::reset_service();
  kvo::fuzz::QuietConsole console;
  const int code = kvo::app::run_program(command_line(d, to_load, backup), console);
  kvo::service::reset_service();
  kvo::platform::reset_current_platform();  // writes the part back into its image

  const Bytes after = read_all(image);
  check(after.size() == before.size());
  // No byte past the file's end changes, whatever the load's result.
  for (std::size_t i = file.size(); i < after.size(); ++i) check(after[i] == before[i]);
  if (code == 0) check(holds_file(after, file));
  const bool backed_up = fs::exists(backup);
  if (backed_up) {
    const Bytes saved = read_all(backup);
    check(!saved.empty());
    for (std::size_t i = 0; i < saved.size(); ++i) check(saved[i] == held_at(before, i));
  } else if (d.backup) {
    check(after == before);  // no backup, no write
  }
  // Whatever page the load tries, a part whose page holds a value loads any file it holds: a
  // page larger than the part's goes on value by value. A backup the part cannot give stops it.
  if (d.part_page >= VALUE_BYTES && part_takes(d, file.size()) && (!d.backup || backed_up)) {
    check(code == 0);
  }
  return 0;
}
