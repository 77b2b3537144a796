// SPDX-License-Identifier: MIT
// Every platform operation passed on unchanged to the inner platform.
#include "forwarding_platform.h"

#include <type_traits>

namespace kvo::platform {

// Every table's operations are pure, so an operation left out here does not build.
static_assert(!std::is_abstract_v<ForwardingPlatform>);

std::uint8_t ForwardingPlatform::bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn,
                                                        std::uint16_t reg, std::uint32_t& value) {
  return inner().bios_read_config_dword(bus, devfn, reg, value);
}
std::uint8_t ForwardingPlatform::bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn,
                                                         std::uint16_t reg, std::uint32_t value) {
  return inner().bios_write_config_dword(bus, devfn, reg, value);
}
bool ForwardingPlatform::config_writable(std::uint8_t bus, std::uint8_t devfn) {
  return inner().config_writable(bus, devfn);
}

std::uint32_t ForwardingPlatform::io_read_32(std::uint16_t port) {
  return inner().io_read_32(port);
}
void ForwardingPlatform::io_write_32(std::uint16_t port, std::uint32_t value) {
  inner().io_write_32(port, value);
}

std::optional<std::vector<std::uint8_t>> ForwardingPlatform::acpi_table(
    std::string_view signature) {
  return inner().acpi_table(signature);
}
std::uint64_t ForwardingPlatform::now_us() {
  return inner().now_us();
}
void ForwardingPlatform::delay_us(std::uint64_t microseconds) {
  inner().delay_us(microseconds);
}

PhysWindow ForwardingPlatform::map_physical_window(std::uint64_t address) {
  return inner().map_physical_window(address);
}
std::uint32_t ForwardingPlatform::window_read(PhysWindow window, unsigned width) {
  return inner().window_read(window, width);
}
void ForwardingPlatform::window_write(PhysWindow window, std::uint32_t value, unsigned width) {
  inner().window_write(window, value, width);
}
void ForwardingPlatform::release_physical_window(PhysWindow window) {
  inner().release_physical_window(window);
}
std::optional<BarResource> ForwardingPlatform::listed_bar(std::uint8_t bus, std::uint8_t devfn,
                                                          unsigned index) {
  return inner().listed_bar(bus, devfn, index);
}
PhysWindow ForwardingPlatform::map_register_window(std::uint8_t bus, std::uint8_t devfn,
                                                   unsigned index, std::uint64_t address) {
  return inner().map_register_window(bus, devfn, index, address);
}
bool ForwardingPlatform::device_registers_at(std::uint64_t address) {
  return inner().device_registers_at(address);
}
std::string ForwardingPlatform::physical_route(std::uint64_t address) {
  return inner().physical_route(address);
}

std::vector<std::string> ForwardingPlatform::own_files() {
  return inner().own_files();
}
std::optional<std::string> ForwardingPlatform::refuse_start(
    const std::vector<std::string>& run_files, const std::vector<std::string>& run_folders) {
  return inner().refuse_start(run_files, run_folders);
}
std::vector<std::string> ForwardingPlatform::finish() {
  return inner().finish();
}
std::unique_ptr<DeviceClaim> ForwardingPlatform::claim_device(std::uint8_t bus,
                                                              std::uint8_t devfn) {
  return inner().claim_device(bus, devfn);
}
std::optional<std::string> ForwardingPlatform::read_eeprom_contents(std::uint8_t bus,
                                                                    std::uint8_t devfn) {
  return inner().read_eeprom_contents(bus, devfn);
}
bool ForwardingPlatform::flush() {
  return inner().flush();
}
bool ForwardingPlatform::machine_failed() {
  return inner().machine_failed();
}

std::vector<std::string> ForwardingPlatform::warnings() {
  return inner().warnings();
}
std::vector<std::string> ForwardingPlatform::function_warnings(std::uint8_t bus,
                                                               std::uint8_t devfn) {
  return inner().function_warnings(bus, devfn);
}
std::string ForwardingPlatform::bound_driver(std::uint8_t bus, std::uint8_t devfn) {
  return inner().bound_driver(bus, devfn);
}
std::optional<std::string> ForwardingPlatform::function_lost(std::uint8_t bus, std::uint8_t devfn) {
  return inner().function_lost(bus, devfn);
}
bool ForwardingPlatform::still_the_scanned_device(std::uint8_t bus, std::uint8_t devfn) {
  return inner().still_the_scanned_device(bus, devfn);
}
std::vector<PciFunction> ForwardingPlatform::pci_functions() {
  return inner().pci_functions();
}
std::optional<std::string> ForwardingPlatform::functions_left_out() {
  return inner().functions_left_out();
}
std::optional<std::string> ForwardingPlatform::function_left_out(std::uint8_t bus,
                                                                 std::uint8_t devfn) {
  return inner().function_left_out(bus, devfn);
}

}  // namespace kvo::platform
