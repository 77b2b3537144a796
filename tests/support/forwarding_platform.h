// SPDX-License-Identifier: MIT
// Test decorator base: passes every platform operation on; a test overrides what it watches.
#pragma once

#include <memory>

#include "platform.h"

namespace kvo::test {

// Hands each call, arguments unchanged, to the one platform it owns and returns that platform's
// answer as it is. A test derives from it, overrides the calls it wants to count, alter or fail,
// and calls the base version to go on to the real work. Only calls made through this object are
// seen: what the wrapped platform calls on itself does not come back here. A virtual with a
// default body that is added to the interface needs a forwarder here too, or that default answers
// instead of the wrapped platform.
class ForwardingPlatform : public platform::Platform {
 public:
  // The pointer must not be null, as the forwarders use it unchecked. A test that wants to inspect
  // the wrapped platform later has to keep a raw pointer before the move, valid only while this
  // object lives.
  explicit ForwardingPlatform(std::unique_ptr<platform::Platform> inner)
      : inner_(std::move(inner)) {}

  // The wrapped platform writes straight into the caller's variable, so an override can look at or
  // change the value read only after the base call returns.
  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    return inner_->bios_read_config_dword(bus, devfn, reg, value);
  }
  std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                       std::uint32_t value) override {
    return inner_->bios_write_config_dword(bus, devfn, reg, value);
  }
  std::uint32_t io_read_32(std::uint16_t port) override { return inner_->io_read_32(port); }
  void io_write_32(std::uint16_t port, std::uint32_t value) override {
    inner_->io_write_32(port, value);
  }
  // The window returned belongs to the wrapped platform. An override that returns a window of its
  // own must also override the reads, writes and release that take it.
  platform::PhysWindow map_physical_window(std::uint64_t address) override {
    return inner_->map_physical_window(address);
  }
  platform::PhysWindow map_register_window(std::uint8_t bus, std::uint8_t devfn, unsigned index,
                                           std::uint64_t address) override {
    return inner_->map_register_window(bus, devfn, index, address);
  }
  bool still_the_scanned_device(std::uint8_t bus, std::uint8_t devfn) override {
    return inner_->still_the_scanned_device(bus, devfn);
  }
  std::optional<platform::BarResource> listed_bar(std::uint8_t bus, std::uint8_t devfn,
                                                  unsigned index) override {
    return inner_->listed_bar(bus, devfn, index);
  }
  std::uint32_t window_read(platform::PhysWindow window, unsigned width) override {
    return inner_->window_read(window, width);
  }
  void window_write(platform::PhysWindow window, std::uint32_t value, unsigned width) override {
    inner_->window_write(window, value, width);
  }
  void release_physical_window(platform::PhysWindow window) override {
    inner_->release_physical_window(window);
  }
  std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view signature) override {
    return inner_->acpi_table(signature);
  }
  // Time and delay go to the same platform, so both stay on one clock; an override of one usually
  // needs the other to match.
  std::uint64_t now_us() override { return inner_->now_us(); }
  void delay_us(std::uint64_t microseconds) override { inner_->delay_us(microseconds); }
  std::vector<std::string> warnings() override { return inner_->warnings(); }
  std::vector<std::string> function_warnings(std::uint8_t bus, std::uint8_t devfn) override {
    return inner_->function_warnings(bus, devfn);
  }
  std::string physical_route(std::uint64_t address) override {
    return inner_->physical_route(address);
  }
  std::optional<std::string> function_lost(std::uint8_t bus, std::uint8_t devfn) override {
    return inner_->function_lost(bus, devfn);
  }
  bool config_writable(std::uint8_t bus, std::uint8_t devfn) override {
    return inner_->config_writable(bus, devfn);
  }
  bool device_registers_at(std::uint64_t address) override {
    return inner_->device_registers_at(address);
  }
  std::vector<std::string> own_files() override { return inner_->own_files(); }
  std::optional<std::string> refuse_start(const std::vector<std::string>& run_files,
                                          const std::vector<std::string>& run_folders) override {
    return inner_->refuse_start(run_files, run_folders);
  }
  // Runs only when called: destroying the decorator destroys the wrapped platform without calling
  // this or flush() first.
  std::vector<std::string> finish() override { return inner_->finish(); }
  // The claim comes from the wrapped platform and passes to the caller.
  std::unique_ptr<platform::DeviceClaim> claim_device(std::uint8_t bus,
                                                      std::uint8_t devfn) override {
    return inner_->claim_device(bus, devfn);
  }
  bool flush() override { return inner_->flush(); }
  bool machine_failed() override { return inner_->machine_failed(); }
  std::optional<std::string> read_eeprom_contents(std::uint8_t bus, std::uint8_t devfn) override {
    return inner_->read_eeprom_contents(bus, devfn);
  }
  std::vector<platform::PciFunction> pci_functions() override { return inner_->pci_functions(); }
  std::optional<std::string> functions_left_out() override { return inner_->functions_left_out(); }
  std::optional<std::string> function_left_out(std::uint8_t bus, std::uint8_t devfn) override {
    return inner_->function_left_out(bus, devfn);
  }

 private:
  // Private, so subclasses go through the base methods.
  std::unique_ptr<platform::Platform> inner_;
};

}  // namespace kvo::test
