// SPDX-License-Identifier: MIT
// Test decorator: passes every platform operation on and records the accesses in memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "forwarding_platform.h"

namespace kvo::test {

// One recorded platform operation. The access width is not kept, so a byte and a dword access with
// equal values look the same.
struct Access {
  enum Kind { config_read, config_write, memory_read, memory_write, wait };
  Kind kind;
  std::uint64_t address;  // configuration register, physical address, or 0 for a wait
  std::uint32_t value;    // value read or written, or the microseconds waited
};

// Records in call order and passes each call on. Window calls name only a handle, so the map calls
// note its address for the reads and writes that follow.
class RecordingPlatform final : public platform::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;

  [[nodiscard]] const std::vector<Access>& accesses() const { return accesses_; }
  // Leaves `windows_` alone, so windows mapped before a clear still resolve to their addresses.
  void clear() { accesses_.clear(); }

  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    // The inner call comes first because it supplies the value to record. The return code is not
    // logged, so a failed read is recorded too.
    const std::uint8_t code = inner().bios_read_config_dword(bus, devfn, reg, value);
    accesses_.push_back({Access::config_read, reg, value});
    return code;
  }
  std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                       std::uint32_t value) override {
    accesses_.push_back({Access::config_write, reg, value});
    return inner().bios_write_config_dword(bus, devfn, reg, value);
  }
  platform::PhysWindow map_physical_window(std::uint64_t address) override {
    const platform::PhysWindow window = inner().map_physical_window(address);
    windows_[window] = address;
    return window;
  }
  platform::PhysWindow map_register_window(std::uint8_t bus, std::uint8_t devfn, unsigned index,
                                           std::uint64_t address) override {
    const platform::PhysWindow window = inner().map_register_window(bus, devfn, index, address);
    windows_[window] = address;
    return window;
  }
  std::uint32_t window_read(platform::PhysWindow window, unsigned width) override {
    const std::uint32_t value = inner().window_read(window, width);
    // A handle not in the map is recorded with address 0, since `operator[]` inserts a zero entry.
    accesses_.push_back({Access::memory_read, windows_[window], value});
    return value;
  }
  void window_write(platform::PhysWindow window, std::uint32_t value, unsigned width) override {
    accesses_.push_back({Access::memory_write, windows_[window], value});
    inner().window_write(window, value, width);
  }
  void release_physical_window(platform::PhysWindow window) override {
    // Forgets the address, so a released handle no longer resolves to its old register.
    windows_.erase(window);
    inner().release_physical_window(window);
  }
  void delay_us(std::uint64_t microseconds) override {
    // The log keeps 32 bits, so a wait above 4294967295 microseconds is cut there but still
    // forwarded in full.
    accesses_.push_back({Access::wait, 0, static_cast<std::uint32_t>(microseconds)});
    inner().delay_us(microseconds);
  }

 private:
  std::map<platform::PhysWindow, std::uint64_t> windows_;
  std::vector<Access> accesses_;
};

}  // namespace kvo::test
