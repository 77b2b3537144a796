// The fake sysfs tree of the Linux backend's tests.
#include "linux_fake_sysfs.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>

namespace kvo::test {
namespace {

void put_le(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::uint32_t dword_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                    static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::filesystem::path FakeSysfs::add_function(const std::string& name, std::uint16_t vendor,
                                              std::uint16_t device, std::size_t size) {
  const auto dir = devices() / name;
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> config(size, 0);
  if (size >= 4) put_le(config, 0, std::uint32_t{device} << 16 | vendor, 4);
  write_bytes(dir / "config", config);
  return dir;
}

void FakeSysfs::put_dword(const std::string& name, std::uint16_t offset, std::uint32_t value) {
  const auto path = devices() / name / "config";
  auto config = read_bytes(path);
  put_le(config, offset, value, 4);
  write_bytes(path, config);
}

std::uint32_t FakeSysfs::config_dword(const std::string& name, std::uint16_t offset) const {
  return dword_at(read_bytes(devices() / name / "config"), offset);
}

void FakeSysfs::set_bars(const std::string& name, const std::vector<Bar>& bars, std::uint8_t fill) {
  const auto dir = devices() / name;
  std::string listing;
  for (unsigned line = 0; line < 6; ++line) {
    std::uint64_t start = 0, last = 0, flags = 0;
    for (const Bar& bar : bars) {
      if (bar.index != line) continue;
      start = bar.start;
      last = bar.start + bar.size - 1;
      flags = bar.flags;
      const std::uint64_t file_size = bar.file_size == UINT64_MAX ? bar.size : bar.file_size;
      if ((flags & 0x200) != 0 && file_size > 0) {
        write_bytes(dir / ("resource" + std::to_string(line)),
                    std::vector<std::uint8_t>(file_size, fill));
      }
    }
    char text[80];
    std::snprintf(text, sizeof text, "0x%016" PRIx64 " 0x%016" PRIx64 " 0x%016" PRIx64 "\n", start,
                  last, flags);
    listing += text;
  }
  write_file(dir / "resource", listing);
}

void FakeSysfs::write_mcfg(const std::vector<Window>& windows) {
  std::vector<std::uint8_t> table(44 + 16 * windows.size(), 0);
  table[0] = 'M', table[1] = 'C', table[2] = 'F', table[3] = 'G';
  put_le(table, 4, table.size(), 4);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::size_t at = 44 + 16 * i;
    put_le(table, at, windows[i].base, 8);
    put_le(table, at + 8, windows[i].segment, 2);
    table[at + 10] = windows[i].start_bus;
    table[at + 11] = windows[i].end_bus;
  }
  std::filesystem::create_directories(root() / "firmware/acpi/tables");
  write_bytes(root() / "firmware/acpi/tables/MCFG", table);
}

void FakeSysfs::write_lockdown(const std::string& text) {
  std::filesystem::create_directories(root() / "kernel/security");
  write_file(root() / "kernel/security/lockdown", text);
}

std::unique_ptr<platform::Platform> FakeSysfs::platform(platform::LinuxOptions options) const {
  options.ports = false;
  if (!options.root) options.root = true;
  return platform::make_linux_platform(root(), options);
}

std::uint32_t FakeSysfs::phys_read(platform::Platform& machine, std::uint64_t address,
                                   unsigned width) {
  const platform::PhysWindow window = machine.map_physical_window(address);
  const std::uint32_t value = machine.window_read(window, width);
  machine.release_physical_window(window);
  return value;
}

void FakeSysfs::phys_write(platform::Platform& machine, std::uint64_t address, std::uint32_t value,
                           unsigned width) {
  const platform::PhysWindow window = machine.map_physical_window(address);
  machine.window_write(window, value, width);
  machine.release_physical_window(window);
}

}  // namespace kvo::test
