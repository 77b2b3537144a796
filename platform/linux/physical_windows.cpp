// SPDX-License-Identifier: MIT
// Routing of physical addresses to BAR mappings, config files and /dev/mem, or nowhere.
#include "linux/physical_windows.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "linux/memory_bars.h"

namespace kvo::platform {
namespace {

constexpr std::uint64_t ECAM_FUNCTION_MASK = (std::uint64_t{1} << ECAM_FUNCTION_SHIFT) - 1;
constexpr std::uint64_t ADDRESS_LIMIT = std::uint64_t{1} << 63;  // top bit marks a window

// For any other width, such as 3, the byte-wise and indirect reads give 0 and the writes do
// nothing.
bool supported_width(unsigned width) {
  return width == 1 || width == 2 || width == 4;
}

}  // namespace

// The initialisers rely on the declaration order of the members: sources_ is filled before
// read_only_ is taken from it, and read_only_ before it is passed to cache_.
PhysicalWindows::PhysicalWindows(PhysicalSources sources, WarningLog& log)
    : sources_(std::move(sources)),
      read_only_(sources_.read_only),
      log_(log),
      cache_(read_only_, log) {
  dev_mem_.file = sources_.dev_mem;
  dev_mem_.start = 0;
  dev_mem_.end = UINT64_MAX;
  dev_mem_.what = "physical memory";
  dev_mem_.route = sources_.dev_mem.string();
  dev_mem_.dev_mem = true;
}

PhysicalWindows::~PhysicalWindows() {
  // cache_ is destroyed after this body and unmaps its pages then; a mapping stays valid when its
  // descriptor is closed.
  for (const MappedSource& bar : bars_) {
    if (bar.fd >= 0) close(bar.fd);
  }
  if (dev_mem_.fd >= 0) close(dev_mem_.fd);
}

std::uint32_t PhysicalWindows::load_bytes(const volatile std::uint8_t* at, unsigned width) {
  if (!supported_width(width)) return 0;
  std::uint32_t value = 0;
  // Reads from the highest address down, so the lowest byte ends up least significant: bytes 78 56
  // 34 12 give 0x12345678.
  for (unsigned i = width; i-- > 0;) value = value << 8 | at[i];
  return value;
}

void PhysicalWindows::store_bytes(volatile std::uint8_t* at, std::uint32_t value, unsigned width) {
  if (!supported_width(width)) return;
  for (unsigned i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PhysicalWindows::load_bars() {
  // The list is built a single time. Routes, cached pages and hot_source_ keep pointers to
  // elements of bars_, which growing the vector later would invalidate.
  bars_loaded_ = true;
  if (sources_.functions == nullptr) return;
  const auto& functions = sources_.functions->functions();
  for (MemoryBar& bar : read_memory_bars(*sources_.functions)) {
    MappedSource source;
    source.dir_fd = functions[static_cast<std::size_t>(bar.function)].dir_fd;
    // The path must be built before the next statement moves bar.file away.
    source.file = functions[static_cast<std::size_t>(bar.function)].dir / bar.file;
    source.name = std::move(bar.file);
    source.start = bar.start;
    source.end = bar.end;
    source.file_base = cache_.page_of(bar.start);
    source.function = bar.function;
    source.bar = bar.bar;
    source.what = std::move(bar.label);
    source.route = std::move(bar.route);
    bars_.push_back(std::move(source));
  }
}

const EcamAllocation* PhysicalWindows::ecam_allocation_at(std::uint64_t address) const {
  for (const auto* list : {&sources_.ecam.windows, &sources_.ecam.refused}) {
    for (const EcamAllocation& window : *list) {
      if (window.holds_address(address)) return &window;
    }
  }
  return nullptr;
}

std::string PhysicalWindows::ecam_function_name(std::uint64_t address) const {
  const EcamAllocation* window = ecam_allocation_at(address);
  if (window == nullptr) return {};
  const std::uint64_t relative = address - window->base;
  char text[32];
  std::snprintf(text, sizeof text, "0000:%02x:%02x.%x",
                static_cast<unsigned>(relative >> ECAM_BUS_SHIFT & 0xFF),
                static_cast<unsigned>(relative >> (ECAM_FUNCTION_SHIFT + 3) & 0x1F),
                static_cast<unsigned>(relative >> ECAM_FUNCTION_SHIFT & 0x7));
  return text;
}

void PhysicalWindows::refuse_overlap(const std::string& first, const std::string& second) {
  log_.add("overlap " + first + " " + second,
           first + " and " + second +
               " claim the same physical addresses: neither is reached there, nothing is "
               "written to them");
}

PhysicalWindows::Route PhysicalWindows::route(std::uint64_t address) {
  Route found;
  found.segment_start = address;
  found.segment_end = address + 1;
  if (address >= ADDRESS_LIMIT) return found;
  if (!bars_loaded_) load_bars();
  found.page = cache_.page_of(address);
  MappedSource* holder = nullptr;
  for (MappedSource& bar : bars_) {
    if (address < bar.start || address >= bar.end) continue;
    if (holder != nullptr) {
      refuse_overlap(holder->what + " (" + holder->route + ")", bar.what + " (" + bar.route + ")");
      return found;
    }
    holder = &bar;
  }
  const EcamAllocation* window = ecam_allocation_at(address);
  if (holder != nullptr && window != nullptr) {
    refuse_overlap(holder->what + " (" + holder->route + ")",
                   "the ECAM window (ecam " + ecam_function_name(address) + ")");
    return found;
  }
  if (holder != nullptr) return bar_route(*holder, address);
  if (window != nullptr) {
    // Only an address the window serving its bus forms reaches a function; in a refused
    // window, or in one another allocation overrides for this bus, nothing is reached.
    const std::optional<EcamTarget> target = ecam_target(sources_.ecam, address);
    if (target) return ecam_route(*target, address);
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, address);
    log_.add(std::string("ecam-unused ") + text,
             std::string("Physical address ") + text +
                 " lies in an ECAM window that does not serve its bus: nothing is read or "
                 "written there");
    return found;
  }
  for (const AddressRange& range : sources_.dev_mem_ranges) {
    if (!range.holds(address)) continue;
    if (dev_mem_.file.empty() || dev_mem_.failed) return found;  // said when it failed
    return dev_mem_route(range, address);
  }
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, address);
  log_.add(std::string("unheld ") + text,
           std::string("No device's listed resource holds physical address ") + text +
               ": nothing is read or written there");
  return found;
}

PhysicalWindows::Route PhysicalWindows::bar_route(MappedSource& bar, std::uint64_t address) {
  Route found;
  found.segment_start = address;
  found.segment_end = address + 1;
  found.page = cache_.page_of(address);
  if (sources_.config != nullptr && sources_.config->found_changed(bar.function)) {
    // verified is set too, so that may_write answers from failed without asking again.
    bar.verified = bar.failed = true;
  }
  if (bar.failed || !cache_.open_source(bar)) return found;
  found.kind = RouteKind::MAPPED;
  found.source = &bar;
  // The segment is the part of this page that lies in the BAR; a BAR smaller than a page leaves
  // the rest of the page out.
  found.segment_start = std::max(found.page, bar.start);
  found.segment_end = std::min(found.page + cache_.page_size(), bar.end);
  clip_to_route(found, address);
  return found;
}

bool PhysicalWindows::may_write(MappedSource& bar) {
  if (bar.verified) return !bar.failed;
  // Marked before the check, so the question is put once and failed holds the answer. Without a
  // config object the BAR counts as verified unasked.
  bar.verified = true;
  if (sources_.config != nullptr && !sources_.config->still_the_scanned_device(bar.function)) {
    bar.failed = true;  // and every access from here on is refused
  }
  return !bar.failed;
}

PhysicalWindows::Route PhysicalWindows::ecam_route(const EcamTarget& target,
                                                   std::uint64_t address) const {
  Route found;
  found.kind = RouteKind::CONFIG;
  found.bus = target.bus;
  found.devfn = target.devfn;
  found.offset = target.offset;
  found.segment_start = address - found.offset;
  found.segment_end = found.segment_start + ECAM_FUNCTION_MASK + 1;
  clip_to_route(found, address);
  return found;
}

PhysicalWindows::Route PhysicalWindows::dev_mem_route(const AddressRange& range,
                                                      std::uint64_t address) {
  Route found;
  found.segment_start = address;
  found.segment_end = address + 1;
  found.page = cache_.page_of(address);
  if (!cache_.open_source(dev_mem_)) return found;
  found.kind = RouteKind::MAPPED;
  found.source = &dev_mem_;
  // Bounded by the allowed range, since dev_mem_ itself spans the whole address space.
  found.segment_start = std::max(found.page, range.start);
  found.segment_end = std::min(found.page + cache_.page_size(), range.end);
  clip_to_route(found, address);
  return found;
}

void PhysicalWindows::clip_to_route(Route& found, std::uint64_t address) const {
  const auto clip = [&](std::uint64_t start, std::uint64_t end) {
    if (end <= address) found.segment_start = std::max(found.segment_start, end);
    if (start > address) found.segment_end = std::min(found.segment_end, start);
  };
  for (const MappedSource& bar : bars_) clip(bar.start, bar.end);
  for (const auto* list : {&sources_.ecam.windows, &sources_.ecam.refused}) {
    for (const EcamAllocation& window : *list) clip(window.first(), window.end());
  }
}

// Asking is not free of effects: route may load the BAR list, open the source's file and log a
// warning. The same goes for route_name.
bool PhysicalWindows::serves_device(std::uint64_t address) {
  const Route found = route(address);
  return found.kind == RouteKind::MAPPED && !found.source->dev_mem;
}

std::string PhysicalWindows::route_name(std::uint64_t address) {
  const Route found = route(address);
  if (found.kind == RouteKind::CONFIG) return "ecam " + ecam_function_name(address);
  if (found.kind == RouteKind::MAPPED) return found.source->route;
  return "unreachable";
}

void PhysicalWindows::make_hot(const CachedPage& page) {
  hot_start_ = page.lo;
  // Counts the possible starts of a 4-byte window: a full 4096-byte page has 4093, the last at
  // offset 4092. A part shorter than 4 bytes has none, which turns the fast path off.
  hot_starts_ = page.hi - page.lo >= WINDOW_SIZE ? page.hi - page.lo - WINDOW_SIZE + 1 : 0;
  hot_base_ = page.base + (page.lo - page.page);
  hot_source_ = page.source;
}

const CachedPage* PhysicalWindows::cached_page(const Route& route, bool may_evict) {
  const CachedPage* page = cache_.find(*route.source, route.segment_start);
  if (page == nullptr) {
    page =
        cache_.insert(*route.source, route.page, route.segment_start, route.segment_end, may_evict);
  }
  // A direct window may be written: never one into read-only physical memory, nor into a
  // device not yet checked, right before its first write, to be the one the scan found.
  if (page != nullptr && !route.source->dev_mem && route.source->verified) make_hot(*page);
  return page;
}

PhysWindow PhysicalWindows::map_slow(std::uint64_t address) {
  const Route found = route(address);
  if (found.kind == RouteKind::UNREACHABLE) return NO_WINDOW;
  // Counted before cached_page is called, so a count of 1 there means this window alone. NO_WINDOW
  // is not counted, and release skips it too.
  ++open_windows_;
  // A read-only run does not get as far as may_write, so its BAR windows normally stay indirect.
  // So does a window that runs past its segment.
  if (found.kind == RouteKind::MAPPED && !found.source->dev_mem && found.source->verified &&
      address + WINDOW_SIZE <= found.segment_end) {
    // Only this window is open, so no other window can point into a page that gives way.
    if (const CachedPage* page = cached_page(found, open_windows_ <= 1)) {
      return reinterpret_cast<std::uintptr_t>(page->base + (address - page->page));
    }
  }
  return INDIRECT | (address & ~INDIRECT);
}

PhysWindow PhysicalWindows::map_function_bar_slow(std::int32_t function, unsigned bar,
                                                  std::uint64_t address) {
  // Keeps address + WINDOW_SIZE below the tag bit.
  if (address >= ADDRESS_LIMIT - WINDOW_SIZE) return NO_WINDOW;
  const Route found = route(address);
  // The kind is tested first because source is null on any other route. The last test uses the
  // BAR's end, not the segment's, so a window crossing into the BAR's next page is accepted and
  // served indirectly.
  if (found.kind != RouteKind::MAPPED || found.source->dev_mem ||
      found.source->function != function || found.source->bar != bar ||
      address + WINDOW_SIZE > found.source->end) {
    return NO_WINDOW;
  }
  // Before the first access: a resource the kernel does not let be mapped (a locked-down
  // kernel) is found here, so the chip is refused instead of reading all ones.
  if (!found.source->mapped) {
    std::uint8_t* probe = cache_.map_once(*found.source, found.page);
    if (probe == nullptr) return NO_WINDOW;
    cache_.unmap_once(probe);
  }
  return map_slow(address);
}

std::uint32_t PhysicalWindows::read_indirect(std::uint64_t address, unsigned width) {
  if (!supported_width(width)) return 0;
  const Route found = route(address);
  // The recursion ends at width 1, as a segment reaches at least one byte past its address.
  if (address + width > found.segment_end) {  // straddles two routes: byte by byte
    std::uint32_t value = 0;
    for (unsigned i = width; i-- > 0;) value = value << 8 | read_indirect(address + i, 1);
    return value;
  }
  if (found.kind == RouteKind::CONFIG) {
    return sources_.config->read_bytes(found.bus, found.devfn, found.offset, width);
  }
  if (found.kind == RouteKind::UNREACHABLE) return all_ones(width);
  // If one window is open it is the indirect one being read, which points into no page, so
  // eviction is allowed. With more open and the cache full, the page is mapped for this access
  // alone.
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
      // Each byte passes its own checks, so part of a straddling write can land while the rest is
      // dropped.
      write_indirect(address + i, value >> (8 * i) & 0xFF, 1);
    }
    return;
  }
  if (found.kind == RouteKind::CONFIG) {
    sources_.config->write_bytes(found.bus, found.devfn, found.offset, value, width);
    return;
  }
  if (found.kind == RouteKind::UNREACHABLE || read_only_) return;
  // Comes after the read-only test, so a read-only run does not trigger the device check, and
  // before cached_page, so the first accepted write can already make the page hot.
  if (!found.source->dev_mem && !may_write(*found.source)) return;
  if (found.source->dev_mem) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, address);
    log_.add("dev-mem-write", std::string("A write to physical memory at ") + text +
                                  ", which no device's resource holds, was refused");
    return;
  }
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
