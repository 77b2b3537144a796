// SPDX-License-Identifier: MIT
// kvo-fake-tree-properties: builds a fake sysfs tree as the backend's tests build theirs and
// prints each property of it that scripts/test-vm also reads in a guest, one "NAME VALUE"
// line each, so that a fake tree that believes something the kernel does not fails the run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "linux_fake_sysfs.h"

namespace {

namespace fs = std::filesystem;
using kvo::test::FakeSysfs;

constexpr std::uint16_t CFG_HEADER_TYPE = 0x0E;      // header type byte
constexpr std::uint32_t BRIDGE_HEADER = 0x00010000;  // dword 0x0C with header type 1
constexpr std::size_t USER_CONFIG_BYTES = 64;  // what the tests give a function read by a user

void print(const std::string& name, const std::string& value) {
  std::printf("%s %s\n", name.c_str(), value.c_str());
}

std::string shape_of(std::string line) {
  for (char& c : line) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) c = 'h';
  }
  return line;
}

std::string resource_kind(std::uint64_t flags) {
  if ((flags & 0x100) != 0) return "io";
  const bool prefetch = (flags & 0x2000) != 0;
  if ((flags & 0x100000) != 0) return prefetch ? "mem64-prefetch" : "mem64";
  return prefetch ? "mem32-prefetch" : "mem32";
}

// The properties of one function directory, as the guest script reads them.
void print_function(const fs::path& dir) {
  if (!fs::exists(dir / "resource")) return;
  const auto config = kvo::test::read_bytes(dir / "config");
  const bool bridge = config.size() > CFG_HEADER_TYPE && (config[CFG_HEADER_TYPE] & 0x7F) == 1;
  std::ifstream listing(dir / "resource");
  std::string line;
  unsigned count = 0;
  std::string first;
  while (std::getline(listing, line)) {
    if (count == 0) first = line;
    unsigned long long start = 0, last = 0, flags = 0;
    if (count < 6 && std::sscanf(line.c_str(), "%llx %llx %llx", &start, &last, &flags) == 3 &&
        flags != 0) {
      const std::string kind = resource_kind(flags);
      char text[16];
      std::snprintf(text, sizeof text, "0x%08llx", flags);
      print("resource.flags." + kind, text);
      const fs::path file = dir / ("resource" + std::to_string(count));
      std::string size = "none";
      if (fs::exists(file)) {
        const auto bytes = fs::file_size(file);
        size = bytes == last - start + 1 ? "bar-size" : std::to_string(bytes);
      }
      print("resourceN." + kind, size);
      print("resourceN_wc." + kind, fs::exists(file.string() + "_wc") ? "yes" : "no");
    }
    ++count;
  }
  print(std::string("resource.lines.") + (bridge ? "bridge" : "endpoint"), std::to_string(count));
  print("resource.line-shape", shape_of(first));
  if (fs::is_symlink(dir / "driver")) {
    std::string target = fs::read_symlink(dir / "driver").string();
    while (target.starts_with("../")) target.erase(0, 3);
    print("driver.link", target.substr(0, target.rfind('/') + 1) + "DRIVER");
  }
}

}  // namespace

int main() {
  FakeSysfs tree;
  // A PCI Express endpoint with the three kinds of BAR the tests list, a bridge (a switch
  // port, bound to the port driver), a function a user reads, an MCFG with one window. The
  // 64-bit BAR lies above 4 GiB but is small: its files are written out in full.
  tree.add_function("0000:02:00.0", 0x2C6F, 0x4726);
  tree.set_bars("0000:02:00.0",
                {{0, 0xFE000000, 0x200},
                 {2, 0xC000, 0x20, kvo::test::RESOURCE_IO_FLAGS},
                 {4, 0x200000000, 0x10000, kvo::test::RESOURCE_MEM64_PREFETCH_FLAGS}});
  tree.add_function("0000:04:00.0", 0x2C6F, 0x2620);
  tree.put_dword("0000:04:00.0", 0x0C, BRIDGE_HEADER);
  tree.set_bars("0000:04:00.0", {{0, 0xFD000000, 0x40000}});
  tree.bind_driver("0000:04:00.0", "pcieport");
  tree.add_function("0000:05:00.0", 0x2C6F, 0x2350, USER_CONFIG_BYTES);
  tree.write_mcfg({{0xB0000000}});
  tree.write_lockdown("none [integrity] confidentiality\n");

  for (const auto& entry : fs::directory_iterator(tree.devices())) print_function(entry.path());
  print("config.size.pcie", std::to_string(fs::file_size(tree.devices() / "0000:02:00.0/config")));
  print("config.read-as-user",
        std::to_string(fs::file_size(tree.devices() / "0000:05:00.0/config")));
  const fs::path mcfg = tree.root() / "firmware/acpi/tables/MCFG";
  const auto table = kvo::test::read_bytes(mcfg);
  print("mcfg.length-is-size", kvo::test::dword_at(table, 4) == table.size() ? "yes" : "no");
  print("mcfg.allocations", std::to_string((table.size() - 44) / 16));
  struct stat info {};
  stat(mcfg.c_str(), &info);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", info.st_mode & 0777);
  print("mcfg.mode", mode);
  std::ifstream lockdown(tree.root() / "kernel/security/lockdown");
  std::string text;
  std::getline(lockdown, text);
  print("lockdown.file.integrity", text);
  return 0;
}
