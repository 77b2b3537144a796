// SPDX-License-Identifier: MIT
// The fake sysfs tree of the Linux backend's tests.
#include "linux_fake_sysfs.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>

namespace kvo::test {
namespace {

// Stores the low count bytes of value, lowest first: 0x47262C6F with count 4 becomes 6F 2C 26 47.
// The vector does not grow, so at + count must not exceed its size.
void put_le(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Flag bits as they appear in the third column of a sysfs resource file; set_bars also uses them
// to decide which BAR files to create.
constexpr std::uint64_t RESOURCE_IO = 0x100;         // IORESOURCE_IO
constexpr std::uint64_t RESOURCE_MEMORY = 0x200;     // IORESOURCE_MEM
constexpr std::uint64_t RESOURCE_PREFETCH = 0x2000;  // IORESOURCE_PREFETCH
// Lines of a function's resource file: 6 BARs, the ROM and 6 SR-IOV BARs; a bridge adds
// its 4 windows.
constexpr unsigned ENDPOINT_RESOURCE_LINES = 13;
constexpr unsigned BRIDGE_RESOURCE_LINES = 17;
constexpr std::size_t CONFIG_HEADER_TYPE = 0x0E;
constexpr std::uint8_t HEADER_TYPE_BRIDGE = 1;

// A function whose config file says it is a bridge lists its windows too.
unsigned resource_lines(const std::filesystem::path& dir) {
  std::error_code error;
  // A function without a regular config file counts as an endpoint. The error_code overload keeps
  // a missing path from throwing.
  if (!std::filesystem::is_regular_file(dir / "config", error)) return ENDPOINT_RESOURCE_LINES;
  const auto config = read_bytes(dir / "config");
  // The size is tested first because a short config file may end before the header type at 0x0E.
  // The mask removes the multi-function bit, so 0x81 is a bridge just like 0x01.
  const bool bridge = config.size() > CONFIG_HEADER_TYPE &&
                      (config[CONFIG_HEADER_TYPE] & 0x7F) == HEADER_TYPE_BRIDGE;
  return bridge ? BRIDGE_RESOURCE_LINES : ENDPOINT_RESOURCE_LINES;
}

}  // namespace

// Reads four bytes, lowest first; at + 3 must lie within the vector. The top byte is cast before
// its shift because it would otherwise be shifted as a signed int, which 0x80 and above do not
// fit.
std::uint32_t dword_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                    static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Creates the directory and a zeroed config file of the given size with the IDs in its first
// dword. The name is taken as it is, which lets tests create malformed ones. Below 4 bytes the IDs
// are left out.
std::filesystem::path FakeSysfs::add_function(const std::string& name, std::uint16_t vendor,
                                              std::uint16_t device, std::size_t size) {
  const auto dir = devices() / name;
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> config(size, 0);
  if (size >= 4) put_le(config, 0, std::uint32_t{device} << 16 | vendor, 4);
  write_bytes(dir / "config", config);
  return dir;
}

// Reads the whole file, changes four bytes and writes it back. The function must exist already,
// and offset + 4 must fit in its size: 0x3C is the last dword of a 64-byte file.
void FakeSysfs::put_dword(const std::string& name, std::uint16_t offset, std::uint32_t value) {
  const auto path = devices() / name / "config";
  auto config = read_bytes(path);
  put_le(config, offset, value, 4);
  write_bytes(path, config);
}

// Reads the file directly and not through a platform, so a test sees what a write really left
// there.
std::uint32_t FakeSysfs::config_dword(const std::string& name, std::uint16_t offset) const {
  return dword_at(read_bytes(devices() / name / "config"), offset);
}

// Needs the function's directory, and for a bridge its header type already in the config file,
// since that decides the number of lines. The listing is built anew from the given BARs alone, so
// a second call has to name all of them again.
void FakeSysfs::set_bars(const std::string& name, const std::vector<Bar>& bars, std::uint8_t fill) {
  const auto dir = devices() / name;
  std::string listing;
  // The line number is the BAR's index, so indexes without a BAR still get a line, made of zeros.
  // The order of the given BARs does not matter.
  for (unsigned line = 0; line < resource_lines(dir); ++line) {
    std::uint64_t start = 0, last = 0, flags = 0;
    for (const Bar& bar : bars) {
      if (bar.index != line) continue;
      start = bar.start;
      // The listing holds the last address, not the end: a BAR of 0x1000 bytes at 0xFE000000 ends
      // at 0xFE000FFF.
      last = bar.start + bar.size - 1;
      flags = bar.flags;
      // UINT64_MAX stands for a file as large as the BAR. Another value makes file and listing
      // disagree, and 0 creates no file at all.
      const std::uint64_t file_size = bar.file_size == UINT64_MAX ? bar.size : bar.file_size;
      // The kernel gives every BAR a file, I/O ones too, and a prefetchable one a second
      // file for write-combining access.
      const bool listed = (flags & (RESOURCE_MEMORY | RESOURCE_IO)) != 0;
      const std::string file = "resource" + std::to_string(line);
      if (listed && file_size > 0) {
        write_bytes(dir / file, std::vector<std::uint8_t>(file_size, fill));
        if ((flags & RESOURCE_PREFETCH) != 0) {
          write_bytes(dir / (file + "_wc"), std::vector<std::uint8_t>(file_size, fill));
        }
      }
    }
    char text[80];
    // Three numbers of 18 characters, two spaces and the newline make 57, which fits the buffer
    // with its terminator.
    std::snprintf(text, sizeof text, "0x%016" PRIx64 " 0x%016" PRIx64 " 0x%016" PRIx64 "\n", start,
                  last, flags);
    listing += text;
  }
  write_file(dir / "resource", listing);
}

void FakeSysfs::write_mcfg(const std::vector<Window>& windows) {
  // The entries begin at 44, after the 36-byte ACPI header and 8 reserved bytes, and take 16 bytes
  // each, so two windows make 76. What is not set below, the checksum included, stays zero.
  std::vector<std::uint8_t> table(44 + 16 * windows.size(), 0);
  table[0] = 'M', table[1] = 'C', table[2] = 'F', table[3] = 'G';
  put_le(table, 4, table.size(), 4);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::size_t at = 44 + 16 * i;
    // An entry is the 8-byte base, the 2-byte segment, the start bus and the end bus; its last 4
    // bytes are reserved and stay zero. Bus numbers are not checked, so a test can write a
    // reversed range.
    put_le(table, at, windows[i].base, 8);
    put_le(table, at + 8, windows[i].segment, 2);
    table[at + 10] = windows[i].start_bus;
    table[at + 11] = windows[i].end_bus;
  }
  std::filesystem::create_directories(root() / "firmware/acpi/tables");
  const auto path = root() / "firmware/acpi/tables/MCFG";
  std::filesystem::remove(path);  // read-only once written: only root could write it again
  write_bytes(path, table);
  // Only root may read the kernel's ACPI tables.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
}

void FakeSysfs::write_lockdown(const std::string& text) {
  std::filesystem::create_directories(root() / "kernel/security");
  write_file(root() / "kernel/security/lockdown", text);
}

void FakeSysfs::bind_driver(const std::string& name, const std::string& driver) {
  std::filesystem::create_directories(root() / "bus/pci/drivers" / driver);
  std::filesystem::create_directory_symlink("../../../bus/pci/drivers/" + driver,
                                            devices() / name / "driver");
}

std::unique_ptr<platform::Platform> FakeSysfs::platform(platform::LinuxOptions options) const {
  // Port access is switched off whatever the test asked for, so the machine works on the fake tree
  // and not on the host's I/O ports. The options are a copy; the caller's own stay unchanged.
  options.ports = false;
  if (!options.root) options.root = true;
  return platform::make_linux_platform(root(), options);
}

std::uint32_t FakeSysfs::phys_read(platform::Platform& machine, std::uint64_t address,
                                   unsigned width) {
  // The address must be one the machine maps, because the window is used without a test for
  // NO_WINDOW. The value is read before the window is released, and each call maps anew, so no
  // window stays held between accesses.
  const platform::PhysWindow window = machine.map_physical_window(address);
  const std::uint32_t value = machine.window_read(window, width);
  machine.release_physical_window(window);
  return value;
}

void FakeSysfs::phys_write(platform::Platform& machine, std::uint64_t address, std::uint32_t value,
                           unsigned width) {
  // Follows the same steps as phys_read, with the same need for an address that can be mapped; the
  // write has to happen while the window is held.
  const platform::PhysWindow window = machine.map_physical_window(address);
  machine.window_write(window, value, width);
  machine.release_physical_window(window);
}

}  // namespace kvo::test
