// SPDX-License-Identifier: MIT
// Shared pieces of the chip-model tests: a fake host and device descriptions built in a line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "sim/device_model.h"
#include "test_support.h"

namespace kvo::test {

// The machine around a model: a clock the test sets and a record of configuration restores.
class FakeHost final : public sim::ModelHost {
 public:
  std::uint64_t now_ns() const override { return now; }
  void restore_config_dword(std::uint16_t offset) override { restored.push_back(offset); }

  std::uint64_t now = 0;
  std::vector<std::uint16_t> restored;
};

inline sim::DeviceDescription model_description(sim::ModelKind kind,
                                                sim::EepromDescription eeprom = {}) {
  sim::DeviceDescription desc;
  desc.location = {2, 0, 0};
  desc.model = kind;
  desc.eeprom = eeprom;
  return desc;
}

inline std::unique_ptr<sim::DeviceModel> build_model(const sim::DeviceDescription& desc,
                                                     FakeHost& host) {
  auto model = sim::make_device_model(desc, host);
  EXPECT_NE(model, nullptr);
  return model;
}

// A 16-bit word of an image file, little endian.
inline std::uint16_t file_word(const std::vector<std::uint8_t>& bytes, std::size_t address) {
  return static_cast<std::uint16_t>(bytes.at(address) | bytes.at(address + 1) << 8);
}

inline std::uint32_t file_dword(const std::vector<std::uint8_t>& bytes, std::size_t address) {
  return file_word(bytes, address) | std::uint32_t{file_word(bytes, address + 2)} << 16;
}

}  // namespace kvo::test
