// SPDX-License-Identifier: MIT
// Linux backend access costs, reading only: a configuration read of a real function against
// pciutils' libpci on the same function and offset, and a register read through the page
// cache against a raw load, both from a plain file standing in for a BAR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "linux/linux_platform.h"
#include "linux/physical_windows.h"
#include "linux/sysfs_config_space.h"
#include "linux/sysfs_functions.h"
#include "linux/warning_log.h"

#if KVO_HAVE_LIBPCI
extern "C" {
#include <pci/pci.h>
}
#endif

namespace {

namespace fs = std::filesystem;
using kvo::platform::Platform;

constexpr std::uint16_t CONFIG_OFFSET = 0x00;  // vendor and device IDs
constexpr std::uint64_t BAR_ADDRESS = 0xFE000000;
// One 4 KiB page, so the raw benchmarks map the whole BAR with a single mmap from file offset 0.
constexpr std::uint64_t BAR_SIZE = 0x1000;
constexpr std::uint64_t REGISTER = 0x6C;

// Nothing written, mapped writable, nor any port or /dev/mem touched.
kvo::platform::LinuxOptions reading_only() {
  kvo::platform::LinuxOptions options;
  options.read_only = true;
  options.ports = false;
  options.dev_mem = fs::path{};
  return options;
}

// The first domain-0 function of the real tree, if any.
std::optional<kvo::platform::SysfsName> first_real_function() {
  std::optional<kvo::platform::SysfsName> first;
  std::error_code error;
  // The error_code overloads keep a missing or unreadable directory from throwing; the loop ends
  // and the caller gets an empty optional or the best name so far.
  for (fs::directory_iterator it("/sys/bus/pci/devices", error), end; !error && it != end;
       it.increment(error)) {
    const auto name = kvo::platform::parse_sysfs_name(it->path().filename().string());
    // Callers pass on just bus and devfn, with domain 0 implied, so a function of another domain
    // would be read at the wrong place.
    if (!name || !name->domain_zero) continue;
    // Directory order is unspecified, so the lowest bus and devfn is taken, which gives the
    // backend and libpci benchmarks the same function. For example 00:1f.3 has the key 0x00FB and
    // wins over 02:00.0 with 0x0200.
    if (!first || (name->bus << 8 | name->devfn) < (first->bus << 8 | first->devfn)) first = name;
  }
  return first;
}

void BM_ConfigRead_Backend(benchmark::State& state) {
  const auto function = first_real_function();
  if (!function) return state.SkipWithError("no PCI function in /sys");
  // Built outside the loop, so that setting up the platform is not part of the measured read.
  auto machine = kvo::platform::make_linux_platform("/sys", reading_only());
  std::uint32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        machine->bios_read_config_dword(function->bus, function->devfn, CONFIG_OFFSET, value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ConfigRead_Backend);

#if KVO_HAVE_LIBPCI
void BM_ConfigRead_Libpci(benchmark::State& state) {
  const auto function = first_real_function();
  if (!function) return state.SkipWithError("no PCI function in /sys");
  pci_access* access = pci_alloc();
  // Selects libpci's sysfs method, so both benchmarks read through the same kernel interface. It
  // has to be set before pci_init, which starts the chosen method.
  access->method = PCI_ACCESS_SYS_BUS_PCI;
  access->writeable = 0;
  pci_init(access);
  // libpci takes slot and function apart: devfn 0xFB becomes slot 0x1F and function 3.
  pci_dev* device =
      pci_get_dev(access, 0, function->bus, function->devfn >> 3, function->devfn & 7);
  for (auto _ : state) benchmark::DoNotOptimize(pci_read_long(device, CONFIG_OFFSET));
  pci_free_dev(device);
  pci_cleanup(access);
}
BENCHMARK(BM_ConfigRead_Libpci);
#endif

// A fake tree with one function whose BAR 0 is a plain 4 KiB file.
class FakeBarTree {
 public:
  FakeBarTree() {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/kvoeep-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    const fs::path dir = root_ / "bus/pci/devices/0000:02:00.0";
    fs::create_directories(dir);
    std::ofstream(dir / "config", std::ios::binary) << std::string(256, '\0');
    char listing[80];
    // One line of a sysfs resource file: start, inclusive end and flags. The BAR here runs from
    // 0xFE000000 to 0xFE000FFF, hence the -1 below.
    std::snprintf(listing, sizeof listing, "0x%016llx 0x%016llx 0x0000000000040200\n",
                  static_cast<unsigned long long>(BAR_ADDRESS),
                  static_cast<unsigned long long>(BAR_ADDRESS + BAR_SIZE - 1));
    std::ofstream(dir / "resource") << listing;
    resource_ = dir / "resource0";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // anything maps it. A dword read from it gives 0x5A5A5A5A.
    std::ofstream(resource_, std::ios::binary) << std::string(BAR_SIZE, '\x5A');
  }
  ~FakeBarTree() { fs::remove_all(root_); }
  [[nodiscard]] const fs::path& root() const { return root_; }
  [[nodiscard]] const fs::path& resource() const { return resource_; }

 private:
  fs::path root_;
  fs::path resource_;
};

void BM_RegisterRead_PageCache(benchmark::State& state) {
  FakeBarTree tree;
  // Declared after the tree and so destroyed before it: the platform is gone when the folder is
  // removed. The other benchmarks on a fake tree keep this order too.
  auto machine = kvo::platform::make_linux_platform(tree.root(), reading_only());
  Platform& platform = *machine;
  for (auto _ : state) {
    // Map, read and release all sit inside the loop, so the time includes finding the window for
    // 0xFE00006C on each pass. BM_RegisterRead_HeldWindow leaves that part out.
    const auto window = platform.map_physical_window(BAR_ADDRESS + REGISTER);
    benchmark::DoNotOptimize(platform.window_read(window, 4));
    platform.release_physical_window(window);
  }
}
BENCHMARK(BM_RegisterRead_PageCache);

// The page cache itself, without the Platform interface's three virtual calls around it.
void BM_RegisterRead_PageCacheItself(benchmark::State& state) {
  FakeBarTree tree;
  kvo::platform::WarningLog log;
  kvo::platform::SysfsFunctionTable functions(tree.root() / "bus/pci/devices", log);
  kvo::platform::SysfsConfigSpace config(functions, true, log);
  // Holds plain pointers to the table and the config space, so both are declared before the
  // windows and outlive them.
  kvo::platform::PhysicalSources sources;
  sources.functions = &functions;
  sources.config = &config;
  sources.read_only = true;
  kvo::platform::PhysicalWindows windows(sources, log);
  for (auto _ : state) {
    const auto window = windows.map(BAR_ADDRESS + REGISTER);
    benchmark::DoNotOptimize(windows.read(window, 4));
    windows.release(window);
  }
}
BENCHMARK(BM_RegisterRead_PageCacheItself);

void BM_RegisterRead_HeldWindow(benchmark::State& state) {
  FakeBarTree tree;
  auto machine = kvo::platform::make_linux_platform(tree.root(), reading_only());
  Platform& platform = *machine;
  // Mapped once before the loop and released after it, which leaves the cost of window_read alone.
  const auto window = platform.map_physical_window(BAR_ADDRESS + REGISTER);
  for (auto _ : state) benchmark::DoNotOptimize(platform.window_read(window, 4));
  platform.release_physical_window(window);
}
BENCHMARK(BM_RegisterRead_HeldWindow);

void BM_RegisterRead_RawLoad(benchmark::State& state) {
  FakeBarTree tree;
  const int fd = open(tree.resource().c_str(), O_RDONLY | O_CLOEXEC);
  void* mapped = mmap(nullptr, BAR_SIZE, PROT_READ, MAP_SHARED, fd, 0);
  // Covers a failed open as well: fd is then -1 and mmap fails on it.
  if (mapped == MAP_FAILED) {
    close(fd);
    return state.SkipWithError("cannot map the fake resource file");
  }
  // The register offset is added to the pointer because mmap takes only page-aligned file offsets.
  // Without volatile the compiler could load the value once and reuse it for all iterations.
  const auto* reg =
      reinterpret_cast<const volatile std::uint32_t*>(static_cast<char*>(mapped) + REGISTER);
  for (auto _ : state) benchmark::DoNotOptimize(*reg);
  munmap(mapped, BAR_SIZE);
  close(fd);
}
BENCHMARK(BM_RegisterRead_RawLoad);

// What every access would cost without the cache: a map and an unmap around the load.
void BM_RegisterRead_MapPerAccess(benchmark::State& state) {
  FakeBarTree tree;
  // Opened once outside the loop, so the time holds the map, the load and the unmap but not the
  // open. The load also takes a page fault, since each mapping is new.
  const int fd = open(tree.resource().c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    void* mapped = mmap(nullptr, BAR_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      state.SkipWithError("cannot map the fake resource file");
      // Leaves the loop instead of returning, so the descriptor is still closed below.
      break;
    }
    benchmark::DoNotOptimize(
        *reinterpret_cast<const volatile std::uint32_t*>(static_cast<char*>(mapped) + REGISTER));
    munmap(mapped, BAR_SIZE);
  }
  close(fd);
}
BENCHMARK(BM_RegisterRead_MapPerAccess);

}  // namespace

BENCHMARK_MAIN();
