// SPDX-License-Identifier: MIT
// The messages QEMU's x-pci-proxy-dev exchanges with the process that serves its function.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvo::vm {

// What a message asks; the values are the proxy's own.
enum class ProxyCommand : std::int32_t {
  sync_sysmem = 0,  // guest RAM descriptors; no reply
  ret = 1,          // the reply to every access
  config_write = 2,
  config_read = 3,
  bar_write = 4,
  bar_read = 5,
  set_irqfd = 6,  // interrupt descriptors; no reply
  device_reset = 7,
};

// Starts every message; the payload follows, descriptors ride with the header.
struct ProxyHeader {
  std::int32_t command;
  std::uint32_t padding;
  std::uint64_t payload_size;
};
static_assert(sizeof(ProxyHeader) == 16);
static_assert(offsetof(ProxyHeader, command) == 0);
static_assert(offsetof(ProxyHeader, payload_size) == 8);

// A configuration access of 1, 2 or 4 bytes.
struct ConfigAccess {
  std::uint32_t offset;
  std::uint32_t value;
  std::int32_t length;
};
static_assert(sizeof(ConfigAccess) == 12);
static_assert(offsetof(ConfigAccess, offset) == 0);
static_assert(offsetof(ConfigAccess, value) == 4);
static_assert(offsetof(ConfigAccess, length) == 8);

// A BAR access at a guest-physical address (the BAR's current base plus the offset).
struct BarAccess {
  std::uint64_t address;
  std::uint64_t value;
  std::uint32_t size;   // 1 to 8 bytes
  std::uint8_t memory;  // 1: a memory BAR, 0: an I/O BAR
  std::uint8_t padding[3];
};
static_assert(sizeof(BarAccess) == 24);
static_assert(offsetof(BarAccess, address) == 0);
static_assert(offsetof(BarAccess, value) == 8);
static_assert(offsetof(BarAccess, size) == 16);
static_assert(offsetof(BarAccess, memory) == 20);

// The reply: the value read, or 0.
struct ProxyReturn {
  std::uint64_t value;
};
static_assert(sizeof(ProxyReturn) == 8);

// Where guest RAM lies: one descriptor per region.
inline constexpr std::size_t SYSMEM_REGIONS = 8;
struct SysmemRegions {
  std::uint64_t guest_address[SYSMEM_REGIONS];
  std::uint64_t size[SYSMEM_REGIONS];
  std::uint64_t file_offset[SYSMEM_REGIONS];
};
static_assert(sizeof(SysmemRegions) == 192);

// The largest payload any message carries.
inline constexpr std::size_t MAX_PAYLOAD = sizeof(SysmemRegions);
// Descriptors one message may carry (guest RAM regions).
inline constexpr std::size_t MAX_DESCRIPTORS = SYSMEM_REGIONS;

}  // namespace kvo::vm
