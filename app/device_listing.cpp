// The --list output. Fields, tab-separated: the number -d takes, BB:SS.F, device id, vendor id,
// revision id (lower-case hex), and what the chip's EEPROM holds for a transfer.
#include "device_listing.h"

#include <string>

#include "device_selection.h"
#include "eeprom_layout.h"
#include "exit_codes.h"

namespace kvo::app {
namespace {

std::string eeprom_contents(std::uint32_t chip_type, std::uint8_t chip_revision) {
  const auto layout = eeprom_layout(chip_type, chip_revision);
  if (!layout) return "no transfer";
  if (layout->procedure == TransferProcedure::whole_eeprom) return "whole EEPROM";
  return "register image of " + std::to_string(layout->image_size) + " bytes " +
         (layout->has_crc ? "with CRC" : "without CRC");
}

}  // namespace

int list_devices(Console& console) {
  bool any = false;
  for_each_listed_device([&](const ListedDevice& device) {
    const DeviceLocator& key = device.locator;
    print(console, "%d\t%02x:%02x.%x\t%04x\t%04x\t%02x\t%s\n", device.number, key.bus, key.slot,
          key.function, key.device_id, key.vendor_id, key.revision_id,
          eeprom_contents(device.chip_type, device.chip_revision).c_str());
    any = true;
    return true;
  });
  if (!any) print(console, "No KVO device found\n");
  return EXIT_OK;
}

}  // namespace kvo::app
