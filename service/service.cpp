// SPDX-License-Identifier: MIT
// The one in-process service instance: its device list, start, release and reset.
#include "service.h"

#include "device_scan.h"
#include "ecam_discovery.h"

namespace kvo::service {
namespace {

DeviceList& the_list() {
  static DeviceList list;
  return list;
}

}  // namespace

DeviceList& device_list() {
  return the_list();
}

bool service_started() {
  return !the_list().empty();
}

bool start_service() {
  return scan_pci_buses(the_list()) > 0;
}

void release_service() {
  the_list().clear();
}

void reset_service() {
  release_service();
  hw::reset_ecam_base();
}

}  // namespace kvo::service
