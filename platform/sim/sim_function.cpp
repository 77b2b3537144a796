// SPDX-License-Identifier: MIT
// One PCI function of the simulated machine: configuration access and its register window.
#include "sim/sim_function.h"

#include "sim/config_layout.h"

namespace kvo::sim {
namespace {

// Puts a PCI function's configuration space in front of its chip model and keeps track of where
// BAR 0 is decoded. Configuration and register accesses first pass reached(), which spends the
// budget set by vanish_after. The model may then claim a configuration dword, and the rest is
// served by config_. Changes to config_ are followed by a new decoded_window(), because the memory
// map relies on the cached window_.
constexpr std::uint32_t BAR_MEMORY_ADDRESS = 0xFFFFFFF0;  // address bits of a memory BAR
constexpr std::uint32_t BAR_IO_ADDRESS = 0xFFFFFFFC;      // address bits of an I/O BAR
constexpr std::uint32_t ALL_ONES = 0xFFFFFFFF;            // what a function that is gone reads

platform::BarSpace space_of(BarType type) {
  switch (type) {
    case BarType::mem64:
      return platform::BarSpace::memory64;
    case BarType::io:
      return platform::BarSpace::io;
    case BarType::mem32:
      break;
  }
  return platform::BarSpace::memory32;
}

}  // namespace

void SimFunction::install(ConfigSpace config, std::vector<BarDescription> bars,
                          std::unique_ptr<DeviceModel> model) {
  config_ = config;
  bars_ = std::move(bars);
  model_ = std::move(model);
  // Comes last, as it is worked out from the three members set above.
  window_ = decoded_window();
}

bool SimFunction::reached() {
  // Without a budget the function never vanishes. With a budget of 2, two accesses are answered
  // and the third is refused; the count then stays at 0, which is what gone() tests.
  if (!accesses_left_) return true;
  if (*accesses_left_ == 0) return false;
  --*accesses_left_;
  return true;
}

std::uint32_t SimFunction::read_config(std::uint16_t offset) {
  if (!reached()) return ALL_ONES;
  offset &= 0xFFC;
  std::uint32_t value = 0;
  if (model_ && model_->read_config(offset, value)) return value;
  return config_.read(offset);
}

void SimFunction::write_config(std::uint16_t offset, std::uint32_t value, std::uint32_t byte_mask) {
  if (!reached()) return;
  offset &= 0xFFC;
  if (model_) {
    std::uint32_t merged = value;
    if (byte_mask != 0xFFFFFFFF) {
      // The model takes whole dwords: a partial write keeps the other bytes as they read.
      std::uint32_t current = 0;
      if (!model_->read_config(offset, current)) current = config_.read(offset);
      // With current 0x11223344, value 0x0000AA00 and mask 0x0000FF00, the model gets 0x1122AA44.
      // The read for this merge does not go through reached(), so the write counts as one access.
      merged = (current & ~byte_mask) | (value & byte_mask);
    }
    if (model_->write_config(offset, merged)) return;
  }
  // config_ gets the caller's value and mask, not the merged dword, which was made for the model
  // only.
  config_.write(offset, value, byte_mask);
  window_ = decoded_window();
}

std::uint32_t SimFunction::read_register(std::uint32_t offset, unsigned width) {
  if (!reached()) return ALL_ONES;
  // model_ is not checked here: callers must come through a register window, which exists only
  // when there is a model.
  return model_->read_register(offset, width);
}

void SimFunction::write_register(std::uint32_t offset, std::uint32_t value, unsigned width) {
  if (reached()) model_->write_register(offset, value, width);
}

void SimFunction::restore_config_dword(std::uint16_t offset) {
  // Spends no access. The dword may hold the command register or BAR 0, so the window is worked
  // out again.
  config_.restore(offset);
  window_ = decoded_window();
}

std::optional<RegisterWindow> SimFunction::decoded_window() const {
  if (!model_ || bars_.empty() || bars_.front().type == BarType::io) return std::nullopt;
  // With memory decoding off the BAR answers nothing: reads all ones, writes are dropped.
  if ((config_.read(CFG_COMMAND_STATUS) & COMMAND_MEMORY_SPACE) == 0) return std::nullopt;
  // The low four bits of a memory BAR are flags, not address. A 64-bit BAR keeps its upper half in
  // the next register.
  std::uint64_t base = config_.read(CFG_BAR0) & BAR_MEMORY_ADDRESS;
  if (bars_.front().type == BarType::mem64) {
    base |= static_cast<std::uint64_t>(config_.read(CFG_BAR0 + 4)) << 32;
  }
  // Address 0 counts as unassigned.
  if (base == 0) return std::nullopt;
  return RegisterWindow{base, bars_.front().size};
}

std::vector<platform::BarResource> SimFunction::bar_resources() const {
  std::vector<platform::BarResource> resources;
  unsigned index = 0;
  for (const BarDescription& bar : bars_) {
    const auto offset = static_cast<std::uint16_t>(CFG_BAR0 + 4 * index);
    platform::BarResource resource;
    resource.index = static_cast<std::uint8_t>(index);
    resource.space = space_of(bar.type);
    resource.prefetchable = bar.prefetchable;
    resource.size = bar.size;
    // Read straight from config_, so listing the BARs spends no access and works on a vanished
    // function too.
    const std::uint32_t low = config_.read(offset);
    resource.address = low & (bar.type == BarType::io ? BAR_IO_ADDRESS : BAR_MEMORY_ADDRESS);
    if (bar.type == BarType::mem64) {
      resource.address |= static_cast<std::uint64_t>(config_.read(offset + 4)) << 32;
    }
    resources.push_back(resource);
    // Counts registers, not BARs: after a 64-bit BAR at index 0, the next one has index 2.
    index += bar_register_span(bar);
  }
  return resources;
}

}  // namespace kvo::sim
