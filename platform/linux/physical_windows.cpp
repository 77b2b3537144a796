// Routing of physical addresses to BAR mappings, config files and /dev/mem.
#include "linux/physical_windows.h"

#include <unistd.h>

#include <algorithm>

#include "linux/memory_bars.h"

namespace kvo::platform {
namespace {

constexpr std::uint64_t ECAM_BUS_SHIFT = 20;       // 1 MiB of configuration space per bus
constexpr std::uint64_t ECAM_FUNCTION_SHIFT = 12;  // 4 KiB per function
constexpr std::uint64_t ECAM_FUNCTION_MASK = (std::uint64_t{1} << ECAM_FUNCTION_SHIFT) - 1;
constexpr std::uint64_t ADDRESS_LIMIT = std::uint64_t{1} << 63;  // top bit marks a window

std::uint32_t all_ones(unsigned width) {
  return width >= 4 ? 0xFFFFFFFF : (1u << (8 * width)) - 1;
}

bool supported_width(unsigned width) {
  return width == 1 || width == 2 || width == 4;
}

}  // namespace

PhysicalWindows::PhysicalWindows(PhysicalSources sources, WarningLog& log)
    : sources_(std::move(sources)), read_only_(sources_.read_only), cache_(read_only_, log) {
  dev_mem_.file = sources_.dev_mem;
  dev_mem_.start = 0;
  dev_mem_.end = UINT64_MAX;
  dev_mem_.what = "physical memory";
  dev_mem_.dev_mem = true;
}

PhysicalWindows::~PhysicalWindows() {
  for (const MappedSource& bar : bars_) {
    if (bar.fd >= 0) close(bar.fd);
  }
  if (dev_mem_.fd >= 0) close(dev_mem_.fd);
}

std::uint32_t PhysicalWindows::load_bytes(const volatile std::uint8_t* at, unsigned width) {
  if (!supported_width(width)) return 0;
  std::uint32_t value = 0;
  for (unsigned i = width; i-- > 0;) value = value << 8 | at[i];
  return value;
}

void PhysicalWindows::store_bytes(volatile std::uint8_t* at, std::uint32_t value, unsigned width) {
  if (!supported_width(width)) return;
  for (unsigned i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PhysicalWindows::load_bars() {
  bars_loaded_ = true;
  if (sources_.functions == nullptr) return;
  for (MemoryBar& bar : read_memory_bars(sources_.functions->functions())) {
    MappedSource source;
    source.file = std::move(bar.file);
    source.start = bar.start;
    source.end = bar.end;
    source.file_base = cache_.page_of(bar.start);
    source.what = std::move(bar.label);
    bars_.push_back(std::move(source));
  }
}

PhysicalWindows::Route PhysicalWindows::route(std::uint64_t address) {
  Route found;
  found.segment_start = address;
  found.segment_end = address + 1;
  if (address >= ADDRESS_LIMIT) return found;
  for (const EcamWindow& window : sources_.ecam) {
    if (address < window.first() || address >= window.end()) continue;
    const std::uint64_t relative = address - window.base;
    found.kind = RouteKind::CONFIG;
    found.bus = static_cast<std::uint8_t>(relative >> ECAM_BUS_SHIFT);
    found.devfn = static_cast<std::uint8_t>(relative >> ECAM_FUNCTION_SHIFT);
    found.offset = static_cast<std::uint16_t>(relative & ECAM_FUNCTION_MASK);
    found.segment_start = address - found.offset;
    found.segment_end = found.segment_start + ECAM_FUNCTION_MASK + 1;
    return found;
  }
  if (!bars_loaded_) load_bars();
  found.page = cache_.page_of(address);
  for (MappedSource& bar : bars_) {
    if (address < bar.start || address >= bar.end) continue;
    if (bar.failed) return found;
    found.kind = RouteKind::MAPPED;
    found.source = &bar;
    found.segment_start = std::max(found.page, bar.start);
    found.segment_end = std::min(found.page + cache_.page_size(), bar.end);
    return found;
  }
  if (dev_mem_.file.empty() || dev_mem_.failed) return found;
  found.kind = RouteKind::MAPPED;
  found.source = &dev_mem_;
  clip_to_plain_memory(found, address);
  return found;
}

void PhysicalWindows::clip_to_plain_memory(Route& found, std::uint64_t address) const {
  found.segment_start = found.page;
  found.segment_end = found.page + cache_.page_size();
  const auto clip = [&](std::uint64_t start, std::uint64_t end) {
    if (end <= address) found.segment_start = std::max(found.segment_start, end);
    if (start > address) found.segment_end = std::min(found.segment_end, start);
  };
  for (const MappedSource& bar : bars_) clip(bar.start, bar.end);
  for (const EcamWindow& window : sources_.ecam) clip(window.first(), window.end());
}

void PhysicalWindows::make_hot(const CachedPage& page) {
  hot_start_ = page.lo;
  hot_starts_ = page.hi - page.lo >= WINDOW_SIZE ? page.hi - page.lo - WINDOW_SIZE + 1 : 0;
  hot_base_ = page.base + (page.lo - page.page);
}

const CachedPage* PhysicalWindows::cached_page(const Route& route, bool may_evict) {
  const CachedPage* page = cache_.find(*route.source, route.segment_start);
  if (page == nullptr) {
    page =
        cache_.insert(*route.source, route.page, route.segment_start, route.segment_end, may_evict);
  }
  if (page != nullptr) make_hot(*page);
  return page;
}

PhysWindow PhysicalWindows::map_slow(std::uint64_t address) {
  const Route found = route(address);
  if (found.kind == RouteKind::MAPPED && address + WINDOW_SIZE <= found.segment_end) {
    // Only this window is open, so no other window can point into a page that gives way.
    if (const CachedPage* page = cached_page(found, open_windows_ <= 1)) {
      return reinterpret_cast<std::uintptr_t>(page->base + (address - page->page));
    }
  }
  return INDIRECT | (address & ~INDIRECT);
}

std::uint32_t PhysicalWindows::read_indirect(std::uint64_t address, unsigned width) {
  if (!supported_width(width)) return 0;
  const Route found = route(address);
  if (address + width > found.segment_end) {  // straddles two routes: byte by byte
    std::uint32_t value = 0;
    for (unsigned i = width; i-- > 0;) value = value << 8 | read_indirect(address + i, 1);
    return value;
  }
  if (found.kind == RouteKind::CONFIG) {
    return sources_.config->read_bytes(found.bus, found.devfn, found.offset, width);
  }
  if (found.kind == RouteKind::UNREACHABLE) return all_ones(width);
  if (const CachedPage* page = cached_page(found, open_windows_ <= 1)) {
    return load(page->base + (address - page->page), width);
  }
  std::uint8_t* once = cache_.map_once(*found.source, found.page);
  if (once == nullptr) return all_ones(width);
  const std::uint32_t value = load(once + (address - found.page), width);
  cache_.unmap_once(once);
  return value;
}

void PhysicalWindows::write_indirect(std::uint64_t address, std::uint32_t value, unsigned width) {
  if (!supported_width(width)) return;
  const Route found = route(address);
  if (address + width > found.segment_end) {
    for (unsigned i = 0; i < width; ++i) {
      write_indirect(address + i, value >> (8 * i) & 0xFF, 1);
    }
    return;
  }
  if (found.kind == RouteKind::CONFIG) {
    sources_.config->write_bytes(found.bus, found.devfn, found.offset, value, width);
    return;
  }
  if (found.kind == RouteKind::UNREACHABLE || read_only_) return;
  if (const CachedPage* page = cached_page(found, open_windows_ <= 1)) {
    store(page->base + (address - page->page), value, width);
    return;
  }
  std::uint8_t* once = cache_.map_once(*found.source, found.page);
  if (once == nullptr) return;
  store(once + (address - found.page), value, width);
  cache_.unmap_once(once);
}

}  // namespace kvo::platform
