// Mapping of physical pages through resourceN files and /dev/mem, kept in a small cache.
#include "linux/physical_page_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "linux/kernel_state.h"

namespace kvo::platform {
namespace {

std::string hex_address(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, address);
  return text;
}

std::string refusal_hint(int error) {
  return error == EPERM ? "; is the kernel locked down?" : "";
}

}  // namespace

PhysicalPageCache::PhysicalPageCache(bool read_only, WarningLog& log)
    : read_only_(read_only),
      log_(log),
      page_size_(static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))) {}

PhysicalPageCache::~PhysicalPageCache() {
  for (std::size_t i = 0; i < used_; ++i) munmap(pages_[i].base, page_size_);
}

const CachedPage* PhysicalPageCache::find(const MappedSource& source, std::uint64_t address) const {
  for (std::size_t i = 0; i < used_; ++i) {
    const CachedPage& page = pages_[i];
    if (page.source == &source && address >= page.lo && address < page.hi) return &page;
  }
  return nullptr;
}

bool PhysicalPageCache::open_source(MappedSource& source) {
  if (source.opened) return !source.failed;
  source.opened = true;
  const int flags = (read_only_ ? O_RDONLY : O_RDWR) | O_CLOEXEC | (source.dev_mem ? O_SYNC : 0);
  source.fd = open(source.file.c_str(), flags);
  struct stat info {};
  if (source.fd >= 0 && fstat(source.fd, &info) == 0 && S_ISREG(info.st_mode)) {
    source.file_size = static_cast<std::uint64_t>(info.st_size);
  }
  if (source.fd < 0) {
    const int error = errno;
    source.failed = true;
    if (source.dev_mem) {
      log_.add("dev-mem", "Physical memory outside the devices' BARs is not reachable (" +
                              source.file.string() + ": " + error_text(error) +
                              "): it reads as all ones");
    } else {
      log_.add("map " + source.what, "Cannot open " + source.file.string() + " (" +
                                         error_text(error) + "): registers of " + source.what +
                                         " read as all ones");
    }
  }
  return !source.failed;
}

std::uint8_t* PhysicalPageCache::map_page(MappedSource& source, std::uint64_t page) {
  if (!open_source(source)) return nullptr;
  const std::uint64_t offset = page - source.file_base;
  if (offset >= source.file_size) return nullptr;  // a plain file shorter than its BAR
  const int protection = read_only_ ? PROT_READ : PROT_READ | PROT_WRITE;
  void* mapped =
      mmap(nullptr, page_size_, protection, MAP_SHARED, source.fd, static_cast<off_t>(offset));
  if (mapped != MAP_FAILED) return static_cast<std::uint8_t*>(mapped);
  const int error = errno;
  if (source.dev_mem) {
    log_.add("dev-mem-map", "Cannot map physical memory at " + hex_address(page) + " through " +
                                source.file.string() + " (" + error_text(error) +
                                refusal_hint(error) + "): it reads as all ones");
  } else {
    source.failed = true;
    log_.add("map " + source.what, "Cannot map " + source.file.string() + " (" + error_text(error) +
                                       refusal_hint(error) + "): registers of " + source.what +
                                       " read as all ones");
  }
  return nullptr;
}

const CachedPage* PhysicalPageCache::insert(MappedSource& source, std::uint64_t page,
                                            std::uint64_t lo, std::uint64_t hi, bool may_evict) {
  if (used_ == CAPACITY && !may_evict) return nullptr;
  std::uint8_t* base = map_page(source, page);
  if (base == nullptr) return nullptr;
  std::size_t slot = used_;
  if (used_ == CAPACITY) {
    slot = oldest_;
    oldest_ = (oldest_ + 1) % CAPACITY;
    munmap(pages_[slot].base, page_size_);
  } else {
    ++used_;
  }
  pages_[slot] = {&source, page, lo, hi, base};
  return &pages_[slot];
}

std::uint8_t* PhysicalPageCache::map_once(MappedSource& source, std::uint64_t page) {
  return map_page(source, page);
}

void PhysicalPageCache::unmap_once(std::uint8_t* base) {
  munmap(base, page_size_);
}

}  // namespace kvo::platform
