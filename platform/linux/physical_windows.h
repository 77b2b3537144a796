// SPDX-License-Identifier: MIT
// 4-byte physical windows, each served only where the device it reaches can be named: a BAR
// through the resourceN file of the one function that lists it, the ECAM window (where no BAR
// lies) through the config files, firmware memory for reading through /dev/mem. Any other
// address cannot be mapped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ecam_allocations.h"
#include "linux/firmware_memory.h"
#include "linux/physical_page_cache.h"
#include "linux/sysfs_config_space.h"
#include "linux/sysfs_functions.h"
#include "linux/warning_log.h"
#include "platform.h"

namespace kvo::platform {

struct PhysicalSources {
  const SysfsFunctionTable* functions = nullptr;  // their memory BARs, read on first need
  SysfsConfigSpace* config = nullptr;             // serves the ECAM windows
  EcamMap ecam;                                   // the windows in use and those refused
  std::filesystem::path dev_mem;                  // empty: none
  // Where /dev/mem may be read: the BIOS area and the firmware's ACPI memory, never a device.
  std::vector<AddressRange> dev_mem_ranges;
  bool read_only = false;
};

class PhysicalWindows {
 public:
  PhysicalWindows(PhysicalSources sources, WarningLog& log);
  ~PhysicalWindows();
  PhysicalWindows(const PhysicalWindows&) = delete;
  PhysicalWindows& operator=(const PhysicalWindows&) = delete;

  // A window into a cached page is the address of its first byte; any other window carries
  // its physical address with the top bit set and is served access by access. NO_WINDOW
  // where the address reaches nothing that can be named.
  PhysWindow map(std::uint64_t address) {
    const std::uint64_t into_hot = address - hot_start_;
    if (into_hot < hot_starts_) {
      ++open_windows_;
      return reinterpret_cast<std::uintptr_t>(hot_base_ + into_hot);
    }
    return map_slow(address);
  }
  // A window that reaches BAR `bar` of function `function` (an index in the function table)
  // through its own resource file: NO_WINDOW unless all 4 bytes at `address` lie in that
  // listed resource and reach nothing else.
  PhysWindow map_function_bar(std::int32_t function, unsigned bar, std::uint64_t address) {
    const std::uint64_t into_hot = address - hot_start_;
    if (into_hot < hot_starts_ && hot_source_->function == function && hot_source_->bar == bar &&
        !hot_source_->dev_mem) {
      ++open_windows_;
      return reinterpret_cast<std::uintptr_t>(hot_base_ + into_hot);
    }
    return map_function_bar_slow(function, bar, address);
  }
  std::uint32_t read(PhysWindow window, unsigned width) {
    if (window == NO_WINDOW) return all_ones(width);
    if ((window & INDIRECT) != 0) return read_indirect(window & ~INDIRECT, width);
    return load(reinterpret_cast<const volatile std::uint8_t*>(window), width);
  }
  void write(PhysWindow window, std::uint32_t value, unsigned width) {
    if (window == NO_WINDOW) return;
    if ((window & INDIRECT) != 0) return write_indirect(window & ~INDIRECT, value, width);
    if (!read_only_) store(reinterpret_cast<volatile std::uint8_t*>(window), value, width);
  }
  void release(PhysWindow window) {
    if (window != NO_WINDOW && open_windows_ > 0) --open_windows_;
  }

  // Where an access at `address` goes: "0000:02:00.0 resource0", "ecam 0000:03:00.0",
  // the /dev/mem path, or "unreachable".
  [[nodiscard]] std::string route_name(std::uint64_t address);
  // True where `address` is served from a function's resourceN file.
  [[nodiscard]] bool serves_device(std::uint64_t address);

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

  static std::uint32_t all_ones(unsigned width) {
    return width >= 4 ? 0xFFFFFFFF : (1u << (8 * width)) - 1;
  }
  static std::uint32_t load_bytes(const volatile std::uint8_t* at, unsigned width);
  static void store_bytes(volatile std::uint8_t* at, std::uint32_t value, unsigned width);
  PhysWindow map_slow(std::uint64_t address);
  PhysWindow map_function_bar_slow(std::int32_t function, unsigned bar, std::uint64_t address);
  std::uint32_t read_indirect(std::uint64_t address, unsigned width);
  void write_indirect(std::uint64_t address, std::uint32_t value, unsigned width);
  Route route(std::uint64_t address);
  [[nodiscard]] Route bar_route(MappedSource& bar, std::uint64_t address);
  // Right before the first write through a BAR: whether its function is still the device the
  // scan found (asked once; a changed one is refused every access from then on).
  bool may_write(MappedSource& bar);
  [[nodiscard]] Route ecam_route(const EcamTarget& target, std::uint64_t address) const;
  [[nodiscard]] Route dev_mem_route(const AddressRange& range, std::uint64_t address);
  // Keeps the segment of `found` clear of every BAR and ECAM window that does not hold
  // `address`, so the whole segment goes the same way.
  void clip_to_route(Route& found, std::uint64_t address) const;
  // Says once that two claims on an address make it unreachable.
  void refuse_overlap(const std::string& first, const std::string& second);
  // The allocation, in use or refused, whose window holds `address`; nullptr when none does.
  [[nodiscard]] const EcamAllocation* ecam_allocation_at(std::uint64_t address) const;
  [[nodiscard]] std::string ecam_function_name(std::uint64_t address) const;
  void load_bars();
  // The cached page of a MAPPED route, caching it when that is safe.
  const CachedPage* cached_page(const Route& route, bool may_evict);
  void make_hot(const CachedPage& page);

  PhysicalSources sources_;
  bool read_only_;
  WarningLog& log_;
  PhysicalPageCache cache_;
  bool bars_loaded_ = false;
  std::vector<MappedSource> bars_;
  MappedSource dev_mem_;
  std::uint64_t open_windows_ = 0;
  // The last page used: windows starting at hot_start_ .. hot_start_ + hot_starts_ - 1 fit.
  std::uint64_t hot_start_ = 0;
  std::uint64_t hot_starts_ = 0;
  std::uint8_t* hot_base_ = nullptr;
  const MappedSource* hot_source_ = nullptr;
};

}  // namespace kvo::platform
