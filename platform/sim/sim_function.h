// SPDX-License-Identifier: MIT
// One PCI function of the simulated machine: its configuration space and its chip model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform.h"
#include "sim/config_space.h"
#include "sim/device_model.h"
#include "sim/machine_description.h"
#include "sim/virtual_clock.h"

namespace kvo::sim {

// Where a function's register space currently sits in memory.
struct RegisterWindow {
  std::uint64_t base;
  std::uint64_t size;
};

class SimFunction final : public ModelHost {
 public:
  SimFunction(Location location, const VirtualClock& clock) : location_(location), clock_(clock) {}

  // Gives the function its initial configuration space, its BARs and its model (may be null).
  void install(ConfigSpace config, std::vector<BarDescription> bars,
               std::unique_ptr<DeviceModel> model);

  // After `accesses` configuration or register accesses the function is gone, as a card
  // pulled out of its slot: configuration and register reads give all ones, writes are dropped.
  void vanish_after(std::uint64_t accesses) { accesses_left_ = accesses; }
  // True once the function is gone; asking is no access.
  [[nodiscard]] bool gone() const { return accesses_left_ && *accesses_left_ == 0; }
  // Vendor and device ID (configuration dword 0) as the function was built; no access.
  [[nodiscard]] std::uint32_t built_ids() const { return config_.read(0); }

  [[nodiscard]] const Location& location() const { return location_; }
  [[nodiscard]] DeviceModel* model() const { return model_.get(); }

  // A configuration dword (offset below 0x1000, low two bits ignored); the model sees the
  // dwords it owns first.
  [[nodiscard]] std::uint32_t read_config(std::uint16_t offset);
  // Only the bytes selected by `byte_mask` are written.
  void write_config(std::uint16_t offset, std::uint32_t value,
                    std::uint32_t byte_mask = 0xFFFFFFFF);

  // The register space BAR 0 decodes, at `offset` from its address (register_window()).
  [[nodiscard]] std::uint32_t read_register(std::uint32_t offset, unsigned width);
  void write_register(std::uint32_t offset, std::uint32_t value, unsigned width);

  // True when the function has a model and a memory BAR 0: it may decode a register space.
  [[nodiscard]] bool decodes_registers() const {
    return model_ && !bars_.empty() && bars_.front().type != BarType::io;
  }
  // BAR 0's register space at the address configuration space now holds; nothing when the
  // function has no model, BAR 0 is not a memory BAR, its address is 0 or memory decoding
  // (command bit 1) is off.
  [[nodiscard]] const std::optional<RegisterWindow>& register_window() const { return window_; }

  // The function's BARs with the addresses configuration space now holds.
  [[nodiscard]] std::vector<platform::BarResource> bar_resources() const;

  // ModelHost
  [[nodiscard]] std::uint64_t now_ns() const override { return clock_.now_ns; }
  void restore_config_dword(std::uint16_t offset) override;

 private:
  // Counts one access: false once the function is gone.
  [[nodiscard]] bool reached();
  // Where BAR 0's register space sits now, from configuration space; kept in window_ and
  // brought up to date whenever configuration space changes.
  [[nodiscard]] std::optional<RegisterWindow> decoded_window() const;
  Location location_;
  const VirtualClock& clock_;
  ConfigSpace config_;
  std::vector<BarDescription> bars_;
  std::unique_ptr<DeviceModel> model_;
  std::optional<RegisterWindow> window_;
  std::optional<std::uint64_t> accesses_left_;  // none: the function stays
};

}  // namespace kvo::sim
