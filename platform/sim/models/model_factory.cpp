// SPDX-License-Identifier: MIT
// Builds the chip model a machine-file device names.
#include "sim/device_model.h"
#include "sim/models/model_builders.h"

namespace kvo::sim {

// Dispatches on the described model kind and passes the description and host through unchanged;
// the caller owns the result. ModelKind::none, or a value outside the enumeration, gives a null
// pointer that callers must check for.
std::unique_ptr<DeviceModel> make_device_model(const DeviceDescription& desc, ModelHost& host) {
  switch (desc.model) {
    case ModelKind::local_bus:
      return make_local_bus_model(desc, host);
    case ModelKind::switch_group:
      return make_switch_model(desc, host);
    case ModelKind::pcie_bridge:
      return make_pcie_bridge_model(desc, host);
    case ModelKind::p2p_bridge:
      return make_p2p_bridge_model(desc, host);
    case ModelKind::none:
      break;
  }
  return nullptr;
}

}  // namespace kvo::sim
