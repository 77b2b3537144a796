// SPDX-License-Identifier: MIT
// A stand-in chip model that records what the machine asks of it, for the machine-core tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/sim_machine.h"

namespace kvo::sim::test {

// Owns configuration dword 0x84 (plain storage of its own); a write to 0x90 puts dword 0x3C
// back through the host. Register reads answer 0xAB000000 | offset.
class FakeModel final : public DeviceModel {
 public:
  static constexpr std::uint16_t OWNED_DWORD = 0x84;
  static constexpr std::uint16_t RESTORE_TRIGGER = 0x90;
  static constexpr std::uint16_t RESTORED_DWORD = 0x3C;

  FakeModel(ModelHost& host, std::uint64_t bar0_size, int& all_flushes)
      : host_(host), bar0_size_(bar0_size), all_flushes_(all_flushes) {}

  bool read_config(std::uint16_t offset, std::uint32_t& value) override {
    if (offset != OWNED_DWORD) return false;
    value = owned_value;
    return true;
  }
  bool write_config(std::uint16_t offset, std::uint32_t value) override {
    if (offset == RESTORE_TRIGGER) {
      host_.restore_config_dword(RESTORED_DWORD);
      return true;
    }
    if (offset != OWNED_DWORD) return false;
    owned_value = value;
    return true;
  }
  std::uint32_t read_register(std::uint32_t offset, unsigned width) override {
    last_offset = offset;
    last_width = width;
    seen_ns = host_.now_ns();
    return 0xAB000000 | offset;
  }
  void write_register(std::uint32_t offset, std::uint32_t value, unsigned width) override {
    last_offset = offset;
    last_width = width;
    last_written = value;
  }
  std::uint64_t default_bar0_size() const override { return bar0_size_; }
  bool flush() override {
    ++flushes;
    ++all_flushes_;
    return !fail_flush;
  }

  bool fail_flush = false;

  std::uint32_t owned_value = 0x0BADCAFE;
  std::uint32_t last_offset = 0xFFFFFFFF;
  unsigned last_width = 0;
  std::uint32_t last_written = 0;
  std::uint64_t seen_ns = 0;
  int flushes = 0;

 private:
  ModelHost& host_;
  std::uint64_t bar0_size_;
  int& all_flushes_;
};

// Gives every device with a model a FakeModel and keeps a pointer to each, in device order.
struct FakeModels {
  std::vector<FakeModel*> made;
  std::uint64_t bar0_size = 0x200;
  int flushes = 0;  // of every model made, also after the machine is gone

  [[nodiscard]] ModelFactory factory() {
    return [this](const DeviceDescription& desc, ModelHost& host) -> std::unique_ptr<DeviceModel> {
      if (desc.model == ModelKind::none) return nullptr;
      auto model = std::make_unique<FakeModel>(host, bar0_size, flushes);
      made.push_back(model.get());
      return model;
    };
  }
};

// Loads and builds a machine from text, failing the test when it does not load.
inline std::unique_ptr<SimMachine> machine_from(const std::string& text,
                                                const ModelFactory& models = {}) {
  const LoadResult loaded = load_machine_text(text, "m.toml", {});
  if (!loaded.desc) {
    ADD_FAILURE() << loaded.error;
    return build_machine(MachineDescription{}, models);
  }
  return build_machine(*loaded.desc, models);
}

}  // namespace kvo::sim::test
