// SPDX-License-Identifier: MIT
// Test decorator: passes every platform operation on and records the accesses in memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform.h"

namespace kvo::test {

// Wraps another platform and logs configuration accesses, window accesses and waits in call order,
// while results come back from the inner platform unchanged. Mapping a window remembers its
// physical address, so later accesses through the handle are logged by that address. Port I/O,
// ACPI lookups, clock reads and warnings are forwarded without a record. Clearing the log leaves
// mapped windows known, so a test can clear between two operations.
struct Access {
  enum Kind { config_read, config_write, memory_read, memory_write, wait };
  Kind kind;
  std::uint64_t address;  // configuration register, physical address, or 0 for a wait
  std::uint32_t value;    // value read or written, or the microseconds waited
};

class RecordingPlatform final : public platform::Platform {
 public:
  // Takes ownership of `inner`, which must not be null because the forwarding methods dereference
  // it unchecked.
  explicit RecordingPlatform(std::unique_ptr<platform::Platform> inner)
      : inner_(std::move(inner)) {}

  // Refers to the live log: a recorded platform call or clear() during iteration invalidates its
  // iterators.
  [[nodiscard]] const std::vector<Access>& accesses() const { return accesses_; }
  void clear() { accesses_.clear(); }

  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    // Forwarded first because the value is known only afterwards. A failing read is logged too,
    // and bus and devfn are left out.
    const std::uint8_t code = inner_->bios_read_config_dword(bus, devfn, reg, value);
    accesses_.push_back({Access::config_read, reg, value});
    return code;
  }
  std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                       std::uint32_t value) override {
    // Logged before forwarding, so the attempt stays visible even if the inner platform refuses
    // it.
    accesses_.push_back({Access::config_write, reg, value});
    return inner_->bios_write_config_dword(bus, devfn, reg, value);
  }
  std::uint32_t io_read_32(std::uint16_t port) override { return inner_->io_read_32(port); }
  void io_write_32(std::uint16_t port, std::uint32_t value) override {
    inner_->io_write_32(port, value);
  }
  platform::PhysWindow map_physical_window(std::uint64_t address) override {
    const platform::PhysWindow window = inner_->map_physical_window(address);
    windows_[window] = address;
    return window;
  }
  std::uint32_t window_read(platform::PhysWindow window, unsigned width) override {
    const std::uint32_t value = inner_->window_read(window, width);
    // A handle that was not mapped through this object is logged with address 0, and the access
    // width is not kept.
    accesses_.push_back({Access::memory_read, windows_[window], value});
    return value;
  }
  void window_write(platform::PhysWindow window, std::uint32_t value, unsigned width) override {
    accesses_.push_back({Access::memory_write, windows_[window], value});
    inner_->window_write(window, value, width);
  }
  void release_physical_window(platform::PhysWindow window) override {
    windows_.erase(window);
    inner_->release_physical_window(window);
  }
  std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view signature) override {
    return inner_->acpi_table(signature);
  }
  std::uint64_t now_us() override { return inner_->now_us(); }
  void delay_us(std::uint64_t microseconds) override {
    accesses_.push_back({Access::wait, 0, static_cast<std::uint32_t>(microseconds)});
    inner_->delay_us(microseconds);
  }
  std::vector<std::string> warnings() override { return inner_->warnings(); }

 private:
  std::unique_ptr<platform::Platform> inner_;
  std::map<platform::PhysWindow, std::uint64_t> windows_;
  std::vector<Access> accesses_;
};

}  // namespace kvo::test
