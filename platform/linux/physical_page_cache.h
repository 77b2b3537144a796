// SPDX-License-Identifier: MIT
// A small cache of mapped physical pages, so a register access costs one load or store.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "linux/warning_log.h"

namespace kvo::platform {

// A file whose mmap reaches physical memory: a BAR's resourceN file or /dev/mem.
struct MappedSource {
  int dir_fd = -1;              // resourceN: the function's held directory
  std::string name;             // resourceN: the file's name in it
  std::filesystem::path file;   // the file's path, for messages (/dev/mem: opened by it)
  std::uint64_t start = 0;      // first physical address served
  std::uint64_t end = 0;        // one past the last
  std::uint64_t file_base = 0;  // physical address at file offset 0
  std::int32_t function = -1;   // resourceN: index of its function
  unsigned bar = 0;             // resourceN: N
  std::string what;             // "BB:SS.F BAR n" or "physical memory", for warnings
  std::string route;            // "0000:BB:SS.F resource0" or "/dev/mem", for the trace
  bool dev_mem = false;         // read only, opened with O_SYNC; a failed page leaves the
                                // others usable
  // Filled on first use.
  int fd = -1;
  bool opened = false;
  bool verified = false;  // checked, before its first write, to be the scanned device
  bool failed = false;
  bool mapped = false;  // a page of it has mapped: the kernel lets this file be mapped
  std::uint64_t file_size = UINT64_MAX;  // plain files: mapping past the end would fault
};

// One mapped page; lo..hi is the part of it that belongs to its source.
struct CachedPage {
  const MappedSource* source = nullptr;
  std::uint64_t page = 0;
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::uint8_t* base = nullptr;  // the byte at physical address `page`
};

class PhysicalPageCache {
 public:
  static constexpr std::size_t CAPACITY = 64;

  PhysicalPageCache(bool read_only, WarningLog& log);
  ~PhysicalPageCache();
  PhysicalPageCache(const PhysicalPageCache&) = delete;
  PhysicalPageCache& operator=(const PhysicalPageCache&) = delete;

  [[nodiscard]] std::uint64_t page_size() const { return page_size_; }
  [[nodiscard]] std::uint64_t page_of(std::uint64_t address) const {
    return address & ~(page_size_ - 1);
  }

  // The cached page of `source` whose lo..hi holds `address`, or nullptr.
  [[nodiscard]] const CachedPage* find(const MappedSource& source, std::uint64_t address) const;
  // Maps `page` of `source` and keeps it for the addresses lo..hi. When the cache is full the
  // oldest page makes room only if `may_evict` (no window may still point into it);
  // otherwise nullptr, as when the page cannot be mapped.
  const CachedPage* insert(MappedSource& source, std::uint64_t page, std::uint64_t lo,
                           std::uint64_t hi, bool may_evict);

  // Opens the source when first needed; false when it cannot serve (said once).
  bool open_source(MappedSource& source);

  // A mapping of one page for a single access, for when the cache has no room.
  [[nodiscard]] std::uint8_t* map_once(MappedSource& source, std::uint64_t page);
  void unmap_once(std::uint8_t* base);

 private:
  std::uint8_t* map_page(MappedSource& source, std::uint64_t page);
  void open_resource(MappedSource& source);
  void open_dev_mem(MappedSource& source);
  [[nodiscard]] bool writable(const MappedSource& source) const {
    return !read_only_ && !source.dev_mem;
  }

  bool read_only_;
  WarningLog& log_;
  std::uint64_t page_size_;
  std::array<CachedPage, CAPACITY> pages_{};
  std::size_t used_ = 0;
  std::size_t oldest_ = 0;
};

}  // namespace kvo::platform
