// Builds the chip model a machine-file device names.
#include "sim/device_model.h"
#include "sim/models/model_builders.h"

namespace kvo::sim {

std::unique_ptr<DeviceModel> make_device_model(const DeviceSpec& spec, ModelHost& host) {
  switch (spec.model) {
    case ModelKind::local_bus:
      return make_local_bus_model(spec, host);
    case ModelKind::switch_group:
      return make_switch_model(spec);
    case ModelKind::pcie_bridge:
      return make_pcie_bridge_model(spec);
    case ModelKind::p2p_bridge:
      return make_p2p_bridge_model(spec, host);
    case ModelKind::none:
      break;
  }
  return nullptr;
}

}  // namespace kvo::sim
