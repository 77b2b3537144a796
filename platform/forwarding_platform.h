// SPDX-License-Identifier: MIT
// A platform that passes every operation of every table on to another: the one forwarding
// path of the wrappers (the trace, the tests' doubles), which override only what they change.
#pragma once

#include <memory>

#include "platform.h"

namespace kvo::platform {

class ForwardingPlatform : public Platform {
 public:
  // `inner` serves every operation; it may be null where inner() is overridden.
  explicit ForwardingPlatform(std::unique_ptr<Platform> inner) : inner_(std::move(inner)) {}

  // ConfigAccess
  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override;
  std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                       std::uint32_t value) override;
  bool config_writable(std::uint8_t bus, std::uint8_t devfn) override;

  // PortAccess
  std::uint32_t io_read_32(std::uint16_t port) override;
  void io_write_32(std::uint16_t port, std::uint32_t value) override;

  // BiosServices
  std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view signature) override;
  std::uint64_t now_us() override;
  void delay_us(std::uint64_t microseconds) override;

  // MemoryWindows
  PhysWindow map_physical_window(std::uint64_t address) override;
  std::uint32_t window_read(PhysWindow window, unsigned width) override;
  void window_write(PhysWindow window, std::uint32_t value, unsigned width) override;
  void release_physical_window(PhysWindow window) override;
  std::optional<BarResource> listed_bar(std::uint8_t bus, std::uint8_t devfn,
                                        unsigned index) override;
  PhysWindow map_register_window(std::uint8_t bus, std::uint8_t devfn, unsigned index,
                                 std::uint64_t address) override;
  bool device_registers_at(std::uint64_t address) override;
  std::string physical_route(std::uint64_t address) override;

  // FilesAndClaims
  std::vector<std::string> own_files() override;
  std::optional<std::string> refuse_start(const std::vector<std::string>& run_files,
                                          const std::vector<std::string>& run_folders) override;
  std::vector<std::string> finish() override;
  std::unique_ptr<DeviceClaim> claim_device(std::uint8_t bus, std::uint8_t devfn) override;
  std::optional<std::string> read_eeprom_contents(std::uint8_t bus, std::uint8_t devfn) override;
  bool flush() override;
  bool machine_failed() override;

  // FunctionQuestions
  std::vector<std::string> warnings() override;
  std::vector<std::string> function_warnings(std::uint8_t bus, std::uint8_t devfn) override;
  std::string bound_driver(std::uint8_t bus, std::uint8_t devfn) override;
  std::optional<std::string> function_lost(std::uint8_t bus, std::uint8_t devfn) override;
  bool still_the_scanned_device(std::uint8_t bus, std::uint8_t devfn) override;
  std::vector<PciFunction> pci_functions() override;
  std::optional<std::string> functions_left_out() override;
  std::optional<std::string> function_left_out(std::uint8_t bus, std::uint8_t devfn) override;

 protected:
  // The platform that serves whatever this one does not override.
  [[nodiscard]] virtual Platform& inner() { return *inner_; }

 private:
  std::unique_ptr<Platform> inner_;
};

}  // namespace kvo::platform
