// SPDX-License-Identifier: MIT
// The --list output. The table's fields, tab-separated: the number -d takes, BB:SS.F, device
// id, vendor id, revision id (lower-case hex), and what the chip's EEPROM holds for a
// transfer. --list --json gives the same devices, with more about each, as one JSON array.
#include "device_listing.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "device_readiness.h"
#include "device_selection.h"
#include "eeprom_layout.h"
#include "exit_codes.h"
#include "kvo_library.h"
#include "platform.h"

namespace kvo::app {
namespace {

constexpr int JSON_INDENT = 2;
constexpr std::string_view WARNING_PREFIX = "WARNING: ";

std::string eeprom_contents(const std::optional<EepromLayout>& layout) {
  if (!layout) return "no transfer";
  if (layout->procedure == TransferProcedure::whole_eeprom) return "whole EEPROM";
  return "register image of " + std::to_string(layout->image_size) + " bytes " +
         (layout->has_crc ? "with CRC" : "without CRC");
}

std::string hex(unsigned value, int digits, bool upper = false) {
  char text[16];
  std::snprintf(text, sizeof text, upper ? "%0*X" : "%0*x", digits, value);
  return text;
}

// Keeps the WARNING: lines of what it is given and passes them on; the rest says again what
// the listing's fields say.
class WarningsOnly final : public Console {
 public:
  explicit WarningsOnly(Console& diagnostics) : diagnostics_(diagnostics) {}
  ~WarningsOnly() override { write("\n"); }
  WarningsOnly(const WarningsOnly&) = delete;
  WarningsOnly& operator=(const WarningsOnly&) = delete;
  void write(std::string_view text) override {
    pending_.append(text);
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      if (pending_.starts_with(WARNING_PREFIX)) diagnostics_.write(pending_.substr(0, end + 1));
      pending_.erase(0, end + 1);
    }
  }
  std::optional<std::string> read_line() override { return std::nullopt; }

 private:
  Console& diagnostics_;
  std::string pending_;
};

// Whether a transfer could reach the chip's registers or EEPROM controller; only reads.
bool chip_reachable(const DeviceLocator& locator, Console& diagnostics) {
  DeviceHandle handle{};
  if (open_device(&locator, &handle) != STATUS_SUCCESS) return false;
  bool ready = false;
  {
    WarningsOnly warnings(diagnostics);
    ready = chip_ready_for_transfer(handle, warnings);
  }
  (void)close_device(&handle);
  return ready;
}

nlohmann::ordered_json json_of(const ListedDevice& device, Console& diagnostics) {
  const DeviceLocator& key = device.locator;
  const auto layout = eeprom_layout(device.chip_type, device.chip_revision);
  const auto devfn = static_cast<std::uint8_t>(key.slot << 3 | key.function);
  const std::string driver = platform::current_platform().bound_driver(key.bus, devfn);
  nlohmann::ordered_json entry;
  entry["number"] = device.number;
  entry["domain"] = "0000";  // the service sees domain 0 only
  entry["address"] = hex(key.bus, 2) + ":" + hex(key.slot, 2) + "." + hex(key.function, 1);
  entry["vendor_id"] = hex(key.vendor_id, 4);
  entry["device_id"] = hex(key.device_id, 4);
  entry["revision_id"] = hex(key.revision_id, 2);
  entry["chip_revision"] = hex(device.chip_revision, 2, true);
  entry["chip_type"] = hex(device.chip_type, 4, true);
  if (!layout) {
    entry["eeprom"] = "no transfer";
    entry["eeprom_bytes"] = nullptr;
  } else if (layout->procedure == TransferProcedure::whole_eeprom) {
    entry["eeprom"] = "whole EEPROM";
    entry["eeprom_bytes"] = nullptr;  // the EEPROM's own header tells, at the save
  } else {
    entry["eeprom"] = "register image";
    entry["eeprom_bytes"] = layout->image_size;
  }
  entry["eeprom_crc"] = layout && layout->has_crc;
  entry["driver"] =
      driver.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(driver);
  entry["reachable"] = chip_reachable(key, diagnostics);
  return entry;
}

void print_table(Console& console, bool& any) {
  for_each_listed_device([&](const ListedDevice& device) {
    const DeviceLocator& key = device.locator;
    const auto layout = eeprom_layout(device.chip_type, device.chip_revision);
    print(console, "%d\t%02x:%02x.%x\t%04x\t%04x\t%02x\t%s\n", device.number, key.bus, key.slot,
          key.function, key.device_id, key.vendor_id, key.revision_id,
          eeprom_contents(layout).c_str());
    any = true;
    return true;
  });
}

void print_json(Console& console, Console& diagnostics, bool& any) {
  auto devices = nlohmann::ordered_json::array();
  for_each_listed_device([&](const ListedDevice& device) {
    devices.push_back(json_of(device, diagnostics));
    return true;
  });
  any = !devices.empty();
  // Names come from the OS (a driver's): bytes that are no UTF-8 are replaced, not thrown on.
  const std::string text =
      devices.dump(JSON_INDENT, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  console.write(text);
  console.write("\n");
}

}  // namespace

int list_devices(Console& console, Console& diagnostics, bool json) {
  bool any = false;
  if (json) {
    print_json(console, diagnostics, any);
  } else {
    print_table(console, any);
  }
  if (!any) print(diagnostics, "No KVO device found\n");
  return EXIT_OK;
}

}  // namespace kvo::app
