// Builds the chip model a machine-file device names.
#include "sim/device_model.h"

namespace kvo::sim {

std::unique_ptr<DeviceModel> make_device_model(const DeviceSpec& spec, ModelHost& host) {
  (void)spec;
  (void)host;
  return nullptr;
}

}  // namespace kvo::sim
