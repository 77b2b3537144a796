// SPDX-License-Identifier: MIT
// The Linux backend on this machine's real /sys, reading only: every domain-0 function's
// IDs through the backend match the kernel's files and, where installed, lspci.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "ecam_allocations.h"
#include "linux/acpi_tables.h"
#include "linux/linux_platform.h"
#include "linux/sysfs_functions.h"

namespace kvo::test {
namespace {

// Reads the IDs of this machine's PCI functions by separate routes and requires the results to
// agree. The kernel's sysfs listing, keyed by bus, slot and function label, is the reference; it
// also tells the scan of the backend which all-ones answers to keep and gives the ECAM test its
// functions to visit. The scan is then compared as a whole map with sysfs or lspci, while the ECAM
// test compares single dwords read by two backend paths. A test skips where the machine lacks what
// it compares.
const std::filesystem::path DEVICES = "/sys/bus/pci/devices";

// Only reads: nothing is opened or mapped for writing, no port or /dev/mem is touched.
std::unique_ptr<platform::Platform> read_only_machine() {
  platform::LinuxOptions options;
  options.read_only = true;
  options.ports = false;
  options.dev_mem = std::filesystem::path{};
  return platform::make_linux_platform("/sys", options);
}

// The hex extraction accepts the 0x prefix sysfs writes, and a file that cannot be opened or
// parsed gives 0.
unsigned read_hex_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  unsigned value = 0;
  in >> std::hex >> value;
  return value;
}

struct Ids {
  unsigned vendor = 0;
  unsigned device = 0;
  bool operator==(const Ids&) const = default;
};

// "BB:SS.F" -> IDs of every domain-0 function the kernel lists.
std::map<std::string, Ids> kernel_functions() {
  std::map<std::string, Ids> found;
  std::error_code error;
  // The error_code forms do not throw, so a machine without this folder yields an empty map, which
  // the tests turn into a skip.
  for (std::filesystem::directory_iterator it(DEVICES, error), end; !error && it != end;
       it.increment(error)) {
    const auto name = platform::parse_sysfs_name(it->path().filename().string());
    // The backend call takes only bus and devfn, so a function of another domain would collide
    // with the domain-0 label of the same numbers.
    if (!name || !name->domain_zero) continue;
    found[platform::function_label(name->bus, name->devfn)] = {
        read_hex_file(it->path() / "vendor"), read_hex_file(it->path() / "device")};
  }
  return found;
}

std::map<std::string, Ids> backend_view(platform::Platform& machine,
                                        const std::map<std::string, Ids>& functions) {
  std::map<std::string, Ids> seen;
  // All 65536 addresses are probed, not just the listed ones, so a function only the backend sees
  // becomes an extra entry and fails the comparison.
  for (unsigned bus = 0; bus < 256; ++bus) {
    for (unsigned devfn = 0; devfn < 256; ++devfn) {
      std::uint32_t value = 0;
      const auto code = machine.bios_read_config_dword(static_cast<std::uint8_t>(bus),
                                                       static_cast<std::uint8_t>(devfn), 0, value);
      const auto label = platform::function_label(static_cast<std::uint8_t>(bus),
                                                  static_cast<std::uint8_t>(devfn));
      EXPECT_EQ(code, platform::BIOS_SUCCESSFUL) << label;
      // All ones means nothing answered. For a function the kernel lists the entry is kept as
      // FFFF:FFFF, so the mismatch shows its values.
      if (value == 0xFFFFFFFF && functions.count(label) == 0) continue;
      // The vendor is the low half of dword 0: 0x12348086 gives vendor 0x8086 and device 0x1234.
      seen[label] = {value & 0xFFFF, value >> 16};
    }
  }
  return seen;
}

TEST(LinuxRealTree, EveryFunctionsIdsMatchTheKernelFiles) {
  const auto functions = kernel_functions();
  if (functions.empty()) GTEST_SKIP() << "no PCI functions in " << DEVICES;
  auto machine = read_only_machine();
  EXPECT_EQ(backend_view(*machine, functions), functions);
}

TEST(LinuxRealTree, EveryFunctionsIdsMatchLspci) {
  const auto functions = kernel_functions();
  if (functions.empty()) GTEST_SKIP() << "no PCI functions in " << DEVICES;
  // popen succeeds even without lspci, because the shell itself starts; the missing program shows
  // only as empty output, hence the check on the map below.
  std::unique_ptr<FILE, int (*)(FILE*)> lspci(popen("lspci -n 2>/dev/null", "r"), pclose);
  std::map<std::string, Ids> listed;
  char line[256];
  while (lspci && std::fgets(line, sizeof line, lspci.get()) != nullptr) {
    char location[32];
    unsigned vendor = 0, device = 0;
    // "BB:SS.F CCCC: VVVV:DDDD ..."; functions of other domains carry a "DDDD:" prefix.
    if (std::sscanf(line, "%31s %*s %x:%x", location, &vendor, &device) == 3 &&
        std::string(location).size() == 7) {
      listed[location] = {vendor, device};
    }
  }
  if (listed.empty()) GTEST_SKIP() << "lspci is not installed";
  auto machine = read_only_machine();
  EXPECT_EQ(backend_view(*machine, functions), listed);
}

TEST(LinuxRealTree, EcamWindowShowsWhatTheBiosPathReads) {
  const auto functions = kernel_functions();
  auto machine = read_only_machine();
  const auto mcfg = machine->acpi_table("MCFG");
  if (functions.empty()) GTEST_SKIP() << "no PCI functions";
  if (!mcfg) GTEST_SKIP() << "no MCFG table this user may read (only root may, as a rule)";
  const auto windows = platform::ecam_map(platform::mcfg_allocations(*mcfg)).windows;
  if (windows.empty()) GTEST_SKIP() << "the MCFG has no segment-0 window";
  for (const auto& [label, ids] : functions) {
    // The label is cut at fixed places: "3a:1f.2" gives bus 0x3a, slot 0x1f and function 2.
    const unsigned bus = std::stoul(label.substr(0, 2), nullptr, 16);
    const unsigned slot = std::stoul(label.substr(3, 2), nullptr, 16);
    const unsigned function = std::stoul(label.substr(6, 1), nullptr, 16);
    if (bus < windows[0].start_bus || bus > windows[0].end_bus) continue;
    for (std::uint16_t reg : {0x00, 0x08, 0x2C}) {
      std::uint32_t bios = 0;
      ASSERT_EQ(machine->bios_read_config_dword(static_cast<std::uint8_t>(bus),
                                                static_cast<std::uint8_t>(slot << 3 | function),
                                                reg, bios),
                platform::BIOS_SUCCESSFUL);
      // The bus is not reduced by start_bus, so base counts as the address of bus 0. Bus 2, slot
      // 3, function 1, register 8 lies at base + 0x219008.
      const std::uint64_t address =
          windows[0].base + (bus << 20 | slot << 15 | function << 12 | reg);
      const auto window = machine->map_physical_window(address);
      // EXPECT rather than ASSERT, so a mismatch does not leave the test before the window is
      // released.
      EXPECT_EQ(machine->window_read(window, 4), bios) << label << " " << reg;
      machine->release_physical_window(window);
    }
  }
}

}  // namespace
}  // namespace kvo::test
