// SPDX-License-Identifier: MIT
// One builder per chip model; make_device_model picks by the device's model kind.
#pragma once

#include <memory>

#include "sim/device_model.h"

namespace kvo::sim {

// Each builder hands back the DeviceModel interface and leaves ownership with the caller, so the
// concrete classes can stay inside their own source files. The PCI Express and PCI-to-PCI bridge
// models hold on to the `host` reference, so it must outlive them.
[[nodiscard]] std::unique_ptr<DeviceModel> make_local_bus_model(const DeviceDescription& desc,
                                                                ModelHost& host);
[[nodiscard]] std::unique_ptr<DeviceModel> make_switch_model(const DeviceDescription& desc,
                                                             ModelHost& host);
[[nodiscard]] std::unique_ptr<DeviceModel> make_pcie_bridge_model(const DeviceDescription& desc,
                                                                  ModelHost& host);
[[nodiscard]] std::unique_ptr<DeviceModel> make_p2p_bridge_model(const DeviceDescription& desc,
                                                                 ModelHost& host);

}  // namespace kvo::sim
