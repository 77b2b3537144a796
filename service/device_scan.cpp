// The bus scan that builds the device list.
#include "device_scan.h"

namespace kvo::service {

unsigned scan_pci_buses(DeviceList& list) {
  (void)list;
  return 0;
}

}  // namespace kvo::service
