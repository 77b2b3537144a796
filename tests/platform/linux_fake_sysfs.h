// SPDX-License-Identifier: MIT
// A fake sysfs tree of plain files for the Linux backend's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "linux/linux_platform.h"
#include "test_support.h"

namespace kvo::test {

inline constexpr std::uint64_t RESOURCE_MEM_FLAGS = 0x00040200;             // memory, size-aligned
inline constexpr std::uint64_t RESOURCE_IO_FLAGS = 0x00040101;              // I/O space
inline constexpr std::uint64_t RESOURCE_MEM64_PREFETCH_FLAGS = 0x0014220C;  // 64-bit, prefetchable

class FakeSysfs {
 public:
  [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path devices() const { return root() / "bus/pci/devices"; }

  // A function directory with a config file of `size` bytes holding the IDs at offset 0.
  std::filesystem::path add_function(const std::string& name, std::uint16_t vendor,
                                     std::uint16_t device, std::size_t size = 4096);
  void put_dword(const std::string& name, std::uint16_t offset, std::uint32_t value);
  [[nodiscard]] std::uint32_t config_dword(const std::string& name, std::uint16_t offset) const;

  // Lists BARs in the function's resource file (13 lines, 17 when its config file says it
  // is a bridge, as the kernel writes it) and creates the resourceN files of `file_size`
  // bytes (0: none), filled with `fill`, and resourceN_wc beside a prefetchable one.
  struct Bar {
    unsigned index;
    std::uint64_t start;
    std::uint64_t size;
    std::uint64_t flags = RESOURCE_MEM_FLAGS;
    std::uint64_t file_size = UINT64_MAX;  // UINT64_MAX: the BAR's size
  };
  void set_bars(const std::string& name, const std::vector<Bar>& bars, std::uint8_t fill = 0);

  // firmware/acpi/tables/MCFG with one allocation per window.
  struct Window {
    std::uint64_t base;
    std::uint8_t start_bus = 0;
    std::uint8_t end_bus = 0xFF;
    std::uint16_t segment = 0;
  };
  void write_mcfg(const std::vector<Window>& windows);

  void write_lockdown(const std::string& text);

  // Binds the function to `driver`: the driver's directory and the function's driver link.
  void bind_driver(const std::string& name, const std::string& driver);

  // A platform on this tree; tests never reach ports, and /dev/mem only when given.
  [[nodiscard]] std::unique_ptr<platform::Platform> platform(
      platform::LinuxOptions options = {}) const;

  // Reads and writes through a 4-byte window, released at once.
  static std::uint32_t phys_read(platform::Platform& machine, std::uint64_t address,
                                 unsigned width);
  static void phys_write(platform::Platform& machine, std::uint64_t address, std::uint32_t value,
                         unsigned width);

 private:
  TempDir dir_;
};

// Little-endian dword of a byte vector.
[[nodiscard]] std::uint32_t dword_at(const std::vector<std::uint8_t>& bytes, std::size_t at);

}  // namespace kvo::test
