// Choosing the device: the numbered list and prompt, or the -d number.
#include "device_selection.h"

namespace kvo::app {

std::int8_t select_device(DeviceLocator& locator, std::int8_t device_number, Console& console) {
  (void)locator;
  if (device_number == -1) print(console, "\n");
  return 0;
}

}  // namespace kvo::app
