// One PCI function of the simulated machine: configuration access and its register window.
#include "sim/sim_function.h"

#include "sim/config_layout.h"

namespace kvo::sim {
namespace {

constexpr std::uint32_t BAR_MEMORY_ADDRESS = 0xFFFFFFF0;  // address bits of a memory BAR

}  // namespace

void SimFunction::install(ConfigSpace config, std::vector<BarDescription> bars,
                          std::unique_ptr<DeviceModel> model) {
  config_ = config;
  bars_ = std::move(bars);
  model_ = std::move(model);
  window_ = decoded_window();
}

std::uint32_t SimFunction::read_config(std::uint16_t offset) {
  offset &= 0xFFC;
  std::uint32_t value = 0;
  if (model_ && model_->read_config(offset, value)) return value;
  return config_.read(offset);
}

void SimFunction::write_config(std::uint16_t offset, std::uint32_t value, std::uint32_t byte_mask) {
  offset &= 0xFFC;
  if (model_) {
    std::uint32_t merged = value;
    if (byte_mask != 0xFFFFFFFF) {
      // The model takes whole dwords: a partial write keeps the other bytes as they read.
      std::uint32_t current = 0;
      if (!model_->read_config(offset, current)) current = config_.read(offset);
      merged = (current & ~byte_mask) | (value & byte_mask);
    }
    if (model_->write_config(offset, merged)) return;
  }
  config_.write(offset, value, byte_mask);
  window_ = decoded_window();
}

void SimFunction::restore_config_dword(std::uint16_t offset) {
  config_.restore(offset);
  window_ = decoded_window();
}

std::optional<RegisterWindow> SimFunction::decoded_window() const {
  if (!model_ || bars_.empty() || bars_.front().type == BarType::io) return std::nullopt;
  std::uint64_t base = config_.read(CFG_BAR0) & BAR_MEMORY_ADDRESS;
  if (bars_.front().type == BarType::mem64) {
    base |= static_cast<std::uint64_t>(config_.read(CFG_BAR0 + 4)) << 32;
  }
  if (base == 0) return std::nullopt;
  return RegisterWindow{base, bars_.front().size};
}

}  // namespace kvo::sim
