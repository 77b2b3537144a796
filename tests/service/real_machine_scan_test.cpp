// SPDX-License-Identifier: MIT
// The bus scan on the real machine through the Linux backend, read only: it lists exactly the
// functions of domain 0 in sysfs, with their IDs. Never runs where a KVO chip is.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "device_scan.h"
#include "ecam_discovery.h"
#include "linux/linux_platform.h"
#include "platform.h"
#include "service.h"

namespace kvo::service {
namespace {

struct Seen {
  unsigned bus, slot, function, vendor, device;
  auto operator<=>(const Seen&) const = default;
};

unsigned hex_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  in >> text;
  return static_cast<unsigned>(std::stoul(text, nullptr, 16));
}

// Domain-0 functions of sysfs; nothing when a KVO chip is among them (the test then skips).
std::optional<std::set<Seen>> sysfs_functions() {
  std::set<Seen> found;
  for (const auto& dir : std::filesystem::directory_iterator("/sys/bus/pci/devices")) {
    const std::string name = dir.path().filename().string();  // 0000:BB:SS.F
    if (name.size() != 12 || name.compare(0, 5, "0000:") != 0) continue;
    const unsigned vendor = hex_file(dir.path() / "vendor");
    if (vendor == 0x2C6F || vendor == 0x4D17) return std::nullopt;
    const unsigned bus = static_cast<unsigned>(std::stoul(name.substr(5, 2), nullptr, 16));
    if (bus == 0xFF) continue;  // the scan stops at bus 254
    found.insert({bus, static_cast<unsigned>(std::stoul(name.substr(8, 2), nullptr, 16)),
                  static_cast<unsigned>(std::stoul(name.substr(11, 1), nullptr, 16)), vendor,
                  hex_file(dir.path() / "device")});
  }
  return found;
}

TEST(RealMachineScan, FindsExactlyTheFunctionsOfSysfs) {
  if (!std::filesystem::exists("/sys/bus/pci/devices")) GTEST_SKIP() << "no PCI in sysfs";
  const auto expected = sysfs_functions();
  if (!expected) GTEST_SKIP() << "a KVO chip is present; this test never touches one";
  platform::LinuxOptions options;
  options.read_only = true;  // configuration writes refused, nothing mapped writable
  platform::set_current_platform(platform::make_linux_platform("/sys", options));
  reset_service();
  DeviceList list;
  scan_pci_buses(list);
  std::set<Seen> scanned;
  for (const DeviceEntry* e = list.head(); e != nullptr; e = e->next) {
    scanned.insert({e->locator.bus, e->locator.slot, e->locator.function, e->locator.vendor_id,
                    e->locator.device_id});
    EXPECT_EQ(e->chip_type, 0u);
  }
  // A function sysfs lists behind a function 0 that says it is single-function is not probed.
  for (const Seen& s : scanned) EXPECT_TRUE(expected->contains(s)) << s.bus << ":" << s.slot;
  for (const Seen& s : *expected) {
    if (s.function == 0) {
      EXPECT_TRUE(scanned.contains(s)) << s.bus << ":" << s.slot;
    }
  }
  EXPECT_GE(scanned.size(), 1u);
  platform::reset_current_platform();
  hw::reset_ecam_base();
}

}  // namespace
}  // namespace kvo::service
