// SPDX-License-Identifier: MIT
// Enumerating the functions to capture and reading their configuration spaces.
#include "capture_functions.h"

#include <algorithm>
#include <map>

#include "kvo_library.h"

namespace kvo::app {
namespace {

constexpr unsigned MAX_LISTED = 256;  // find_device takes an 8-bit index

using FunctionKey = std::uint32_t;  // bus << 8 | slot << 3 | function

FunctionKey key_of(std::uint8_t bus, std::uint8_t slot, std::uint8_t function) {
  return static_cast<FunctionKey>(bus << 8 | slot << 3 | function);
}

CapturedFunction& function_at(std::map<FunctionKey, CapturedFunction>& found, std::uint8_t bus,
                              std::uint8_t slot, std::uint8_t function) {
  CapturedFunction& entry = found[key_of(bus, slot, function)];
  entry.bus = bus;
  entry.slot = slot;
  entry.function = function;
  return entry;
}

// The functions the platform shows, with their BARs.
void add_platform_functions(std::map<FunctionKey, CapturedFunction>& found) {
  for (platform::PciFunction& shown : platform::current_platform().pci_functions()) {
    CapturedFunction& entry =
        function_at(found, shown.bus, static_cast<std::uint8_t>(shown.devfn >> 3),
                    static_cast<std::uint8_t>(shown.devfn & 7));
    entry.bars = std::move(shown.bars);
  }
}

// The functions the service's bus scan lists, with the chip type it identified.
void add_listed_functions(std::map<FunctionKey, CapturedFunction>& found) {
  for (unsigned index = 0; index < MAX_LISTED; ++index) {
    DeviceLocator locator = wildcard_locator();
    if (find_device(&locator, static_cast<std::uint8_t>(index)) != STATUS_SUCCESS) break;
    CapturedFunction& entry = function_at(found, locator.bus, locator.slot, locator.function);
    entry.locator = locator;
    DeviceHandle handle{};
    if (open_device(&locator, &handle) != STATUS_SUCCESS) continue;
    (void)get_chip_type(&handle, &entry.chip_type, &entry.chip_revision);
    (void)close_device(&handle);
  }
}

// Reads every standard dword; a function whose first dword fails is not read further.
void read_config_space(CapturedFunction& entry) {
  for (std::size_t i = 0; i < STANDARD_CONFIG_DWORDS; ++i) {
    StatusCode status = STATUS_FAILED;
    const std::uint32_t value = read_config_by_location(entry.bus, entry.slot, entry.function,
                                                        static_cast<std::uint16_t>(4 * i), &status);
    if (status == STATUS_SUCCESS) entry.config[i] = value;
    if (i == 0 && !entry.readable()) return;
  }
}

}  // namespace

std::vector<CapturedFunction> read_captured_functions() {
  std::map<FunctionKey, CapturedFunction> found;
  add_listed_functions(found);  // starts the service, so the scan comes first in a trace
  add_platform_functions(found);
  std::vector<CapturedFunction> functions;
  functions.reserve(found.size());
  for (auto& [key, entry] : found) {
    read_config_space(entry);
    functions.push_back(std::move(entry));
  }
  return functions;
}

}  // namespace kvo::app
