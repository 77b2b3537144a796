// SPDX-License-Identifier: MIT
// Mapping of physical pages through resourceN files and /dev/mem, kept in a small cache.
#include "linux/physical_page_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "linux/function_files.h"
#include "linux/kernel_state.h"

namespace kvo::platform {
namespace {

// Opens source files on first need and maps single pages of them, holding up to 64 in pages_. A
// lookup goes through find; on a miss, insert calls map_page, which calls open_source before mmap.
// The opened and failed flags live in the MappedSource itself, so a later call sees the outcome of
// an earlier one. The cache owns the mappings it keeps, while a source's descriptor stays with the
// holder of that source.
std::string hex_address(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, address);
  return text;
}

std::string refusal_hint(int error) {
  if (error == EPERM) return "; is the kernel locked down?";
  if (error == EACCES) return "; not running as root?";
  return "";
}

}  // namespace

PhysicalPageCache::PhysicalPageCache(bool read_only, WarningLog& log)
    : read_only_(read_only),
      log_(log),
      page_size_(static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))) {}

PhysicalPageCache::~PhysicalPageCache() {
  // Unmaps pages only: closing source.fd is left to the owner of the sources.
  for (std::size_t i = 0; i < used_; ++i) munmap(pages_[i].base, page_size_);
}

const CachedPage* PhysicalPageCache::find(const MappedSource& source, std::uint64_t address) const {
  for (std::size_t i = 0; i < used_; ++i) {
    const CachedPage& page = pages_[i];
    // Sources are compared by address, so a MappedSource must not move while a page of it is
    // cached. Testing lo..hi instead of the whole page keeps apart two small BARs that share one
    // page.
    if (page.source == &source && address >= page.lo && address < page.hi) return &page;
  }
  return nullptr;
}

bool PhysicalPageCache::open_source(MappedSource& source) {
  if (source.opened) return !source.failed;
  // Set before the attempt, so a failed open is remembered and neither retried nor logged again.
  source.opened = true;
  if (source.dev_mem) {
    open_dev_mem(source);
  } else {
    open_resource(source);
  }
  return !source.failed;
}

void PhysicalPageCache::open_dev_mem(MappedSource& source) {
  source.fd = open(source.file.c_str(), O_RDONLY | O_CLOEXEC | O_SYNC | O_NONBLOCK);
  struct stat info {};
  // Only a regular file gets a real size; for a device node file_size stays at UINT64_MAX and the
  // bound in map_page does not bite.
  if (source.fd >= 0 && fstat(source.fd, &info) == 0 && S_ISREG(info.st_mode)) {
    source.file_size = static_cast<std::uint64_t>(info.st_size);
  }
  if (source.fd >= 0) return;
  const int error = errno;
  source.failed = true;
  log_.add("dev-mem", "Physical memory outside the devices' BARs is not reachable (" +
                          source.file.string() + ": " + error_text(error) + ")");
}

void PhysicalPageCache::open_resource(MappedSource& source) {
  OpenedFile opened = open_function_file(source.dir_fd, source.name.c_str(), writable(source));
  const std::uint64_t needed = source.end - source.start;
  if (opened.fd >= 0 && opened.size < needed) {
    // source.fd is still -1 here, so this descriptor is closed once and not again by the source's
    // owner.
    close(opened.fd);
    source.failed = true;
    log_.add("map " + source.what, source.file.string() + " holds " + std::to_string(opened.size) +
                                       " of the " + std::to_string(needed) + " bytes of " +
                                       source.what + ": its registers cannot be reached");
    return;
  }
  if (opened.fd >= 0) {
    source.fd = opened.fd;
    source.file_size = opened.size;
    return;
  }
  source.failed = true;
  // This message names the shared cause; the one for the BAR itself follows as well.
  if (out_of_descriptors(opened.error)) {
    log_.add_error("descriptors", "Out of file descriptors opening " + source.file.string() + " (" +
                                      error_text(opened.error) + ")");
  }
  log_.add("map " + source.what, "Cannot open " + source.file.string() + " (" +
                                     open_error_text(opened.error) + refusal_hint(opened.error) +
                                     "): registers of " + source.what + " cannot be reached");
}

std::uint8_t* PhysicalPageCache::map_page(MappedSource& source, std::uint64_t page) {
  if (!open_source(source)) return nullptr;
  // With 4 KiB pages, a BAR at 0xF7000100 has file_base 0xF7000000, so page 0xF7001000 is mapped
  // from offset 0x1000. For /dev/mem file_base is 0 and the offset is the physical address.
  const std::uint64_t offset = page - source.file_base;
  if (offset >= source.file_size) return nullptr;  // a plain file shorter than its BAR
  const int protection = writable(source) ? PROT_READ | PROT_WRITE : PROT_READ;
  void* mapped =
      mmap(nullptr, page_size_, protection, MAP_SHARED, source.fd, static_cast<off_t>(offset));
  if (mapped != MAP_FAILED) {
    source.mapped = true;
    return static_cast<std::uint8_t*>(mapped);
  }
  const int error = errno;
  if (source.dev_mem) {
    log_.add("dev-mem-map", "Cannot map physical memory at " + hex_address(page) + " through " +
                                source.file.string() + " (" + error_text(error) +
                                refusal_hint(error) + ")");
  } else {
    // One refused page condemns the whole BAR: open_source returns false from now on.
    source.failed = true;
    log_.add("map " + source.what, "Cannot map " + source.file.string() + " (" + error_text(error) +
                                       refusal_hint(error) + "): registers of " + source.what +
                                       " cannot be reached");
  }
  return nullptr;
}

const CachedPage* PhysicalPageCache::insert(MappedSource& source, std::uint64_t page,
                                            std::uint64_t lo, std::uint64_t hi, bool may_evict) {
  if (used_ == CAPACITY && !may_evict) return nullptr;
  // Mapped before any slot is given up, so a failure leaves the cache as it was.
  std::uint8_t* base = map_page(source, page);
  if (base == nullptr) return nullptr;
  std::size_t slot = used_;
  if (used_ == CAPACITY) {
    // Slots fill in order 0 to 63, then oldest_ walks round them, so the page inserted first goes
    // first, however recently it was used.
    slot = oldest_;
    oldest_ = (oldest_ + 1) % CAPACITY;
    munmap(pages_[slot].base, page_size_);
  } else {
    ++used_;
  }
  pages_[slot] = {&source, page, lo, hi, base};
  return &pages_[slot];
}

// The page takes no slot, so the caller must hand the pointer back to unmap_once.
std::uint8_t* PhysicalPageCache::map_once(MappedSource& source, std::uint64_t page) {
  return map_page(source, page);
}

void PhysicalPageCache::unmap_once(std::uint8_t* base) {
  munmap(base, page_size_);
}

}  // namespace kvo::platform
