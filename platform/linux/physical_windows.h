// 4-byte physical windows: BARs through their resourceN mappings, the ECAM window through
// the config files, anything else through /dev/mem; unreachable bytes read as all ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "linux/acpi_tables.h"
#include "linux/physical_page_cache.h"
#include "linux/sysfs_config_space.h"
#include "linux/sysfs_functions.h"
#include "linux/warning_log.h"
#include "platform.h"

namespace kvo::platform {

struct PhysicalSources {
  const SysfsFunctionTable* functions = nullptr;  // their memory BARs, read on first need
  SysfsConfigSpace* config = nullptr;             // serves the ECAM windows
  std::vector<EcamWindow> ecam;
  std::filesystem::path dev_mem;  // empty: none
  bool read_only = false;
};

class PhysicalWindows {
 public:
  PhysicalWindows(PhysicalSources sources, WarningLog& log);
  ~PhysicalWindows();
  PhysicalWindows(const PhysicalWindows&) = delete;
  PhysicalWindows& operator=(const PhysicalWindows&) = delete;

  // A window into a cached page is the address of its first byte; any other window carries
  // its physical address with the top bit set and is served access by access.
  PhysWindow map(std::uint64_t address) {
    ++open_windows_;
    const std::uint64_t into_hot = address - hot_start_;
    if (into_hot < hot_starts_) return reinterpret_cast<std::uintptr_t>(hot_base_ + into_hot);
    return map_slow(address);
  }
  std::uint32_t read(PhysWindow window, unsigned width) {
    if ((window & INDIRECT) != 0) return read_indirect(window & ~INDIRECT, width);
    return load(reinterpret_cast<const volatile std::uint8_t*>(window), width);
  }
  void write(PhysWindow window, std::uint32_t value, unsigned width) {
    if ((window & INDIRECT) != 0) return write_indirect(window & ~INDIRECT, value, width);
    if (!read_only_) store(reinterpret_cast<volatile std::uint8_t*>(window), value, width);
  }
  void release(PhysWindow) {
    if (open_windows_ > 0) --open_windows_;
  }

  // One load or store of the width; byte by byte where the address is not aligned to it.
  static std::uint32_t load(const volatile std::uint8_t* at, unsigned width) {
    const auto place = reinterpret_cast<std::uintptr_t>(at);
    if (width == 4 && place % 4 == 0) return *reinterpret_cast<const volatile std::uint32_t*>(at);
    if (width == 2 && place % 2 == 0) return *reinterpret_cast<const volatile std::uint16_t*>(at);
    return load_bytes(at, width);
  }
  static void store(volatile std::uint8_t* at, std::uint32_t value, unsigned width) {
    const auto place = reinterpret_cast<std::uintptr_t>(at);
    if (width == 4 && place % 4 == 0) {
      *reinterpret_cast<volatile std::uint32_t*>(at) = value;
    } else if (width == 2 && place % 2 == 0) {
      *reinterpret_cast<volatile std::uint16_t*>(at) = static_cast<std::uint16_t>(value);
    } else {
      store_bytes(at, value, width);
    }
  }

 private:
  static constexpr PhysWindow INDIRECT = PhysWindow{1} << 63;
  static constexpr std::uint64_t WINDOW_SIZE = 4;

  enum class RouteKind { UNREACHABLE, CONFIG, MAPPED };
  struct Route {
    RouteKind kind = RouteKind::UNREACHABLE;
    std::uint64_t segment_start = 0;  // the addresses around this one that it serves alike
    std::uint64_t segment_end = 0;    // (one past the last)
    std::uint8_t bus = 0;             // CONFIG
    std::uint8_t devfn = 0;
    std::uint16_t offset = 0;
    MappedSource* source = nullptr;  // MAPPED
    std::uint64_t page = 0;
  };

  static std::uint32_t load_bytes(const volatile std::uint8_t* at, unsigned width);
  static void store_bytes(volatile std::uint8_t* at, std::uint32_t value, unsigned width);
  PhysWindow map_slow(std::uint64_t address);
  std::uint32_t read_indirect(std::uint64_t address, unsigned width);
  void write_indirect(std::uint64_t address, std::uint32_t value, unsigned width);
  Route route(std::uint64_t address);
  // The part of the page around `address` that belongs to no BAR and no ECAM window.
  void clip_to_plain_memory(Route& found, std::uint64_t address) const;
  void load_bars();
  // The cached page of a MAPPED route, caching it when that is safe.
  const CachedPage* cached_page(const Route& route, bool may_evict);
  void make_hot(const CachedPage& page);

  PhysicalSources sources_;
  bool read_only_;
  PhysicalPageCache cache_;
  bool bars_loaded_ = false;
  std::vector<MappedSource> bars_;
  MappedSource dev_mem_;
  std::uint64_t open_windows_ = 0;
  // The last page used: windows starting at hot_start_ .. hot_start_ + hot_starts_ - 1 fit.
  std::uint64_t hot_start_ = 0;
  std::uint64_t hot_starts_ = 0;
  std::uint8_t* hot_base_ = nullptr;
};

}  // namespace kvo::platform
