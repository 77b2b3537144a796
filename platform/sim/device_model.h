// SPDX-License-Identifier: MIT
// The chip models of the simulated machine: register behaviour owned by one function.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "machine_description.h"

namespace kvo::sim {

// What a model may ask of the machine it sits in.
class ModelHost {
 public:
  virtual ~ModelHost() = default;
  // Virtual time in nanoseconds (every access adds the cost of its kind; delay_us
  // advances it).
  [[nodiscard]] virtual std::uint64_t now_ns() const = 0;
  // Puts a configuration dword of the model's own function back to its initial value.
  virtual void restore_config_dword(std::uint16_t offset) = 0;
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;

  // Configuration dwords the model owns (for example an index/data window or an EEPROM
  // control register). Return true when the model handled the access.
  virtual bool read_config(std::uint16_t offset, std::uint32_t& value) {
    (void)offset;
    (void)value;
    return false;
  }
  virtual bool write_config(std::uint16_t offset, std::uint32_t value) {
    (void)offset;
    (void)value;
    return false;
  }

  // The register space that BAR 0 decodes; offset is relative to the BAR's address.
  virtual std::uint32_t read_register(std::uint32_t offset, unsigned width) {
    (void)offset;
    (void)width;
    return 0xFFFFFFFF;
  }
  virtual void write_register(std::uint32_t offset, std::uint32_t value, unsigned width) {
    (void)offset;
    (void)value;
    (void)width;
  }

  // Size BAR 0 gets when the machine file lists no BARs (0: the model has no BAR).
  [[nodiscard]] virtual std::uint64_t default_bar0_size() const { return 0; }

  // Writes every completed EEPROM write to the backing image (called before exit); false when
  // the image could not be written.
  virtual bool flush() { return true; }
  // Why the last flush failed (the image and the reason); empty when it did not.
  [[nodiscard]] virtual std::string flush_failure() const { return {}; }

  // Once, a note that the EEPROM was addressed past its end (it wraps at its size).
  [[nodiscard]] virtual std::optional<std::string> take_wrap_note() { return std::nullopt; }
  // Once, a note that the EEPROM was read while its image file does not exist (it reads as
  // erased).
  [[nodiscard]] virtual std::optional<std::string> take_missing_image_note() {
    return std::nullopt;
  }

  // Reads the backing image again, as another run may have written it since it was read;
  // changes of this run not yet written stay. Throws std::runtime_error as make_device_model.
  virtual void reload() {}
  // Reads the backing image now, before a transfer: the line naming it and the reason when it
  // exists but cannot be read; nothing when it was read or does not exist.
  [[nodiscard]] virtual std::optional<std::string> read_image() { return std::nullopt; }
};

// Builds the model a device names; nullptr for ModelKind::none. Throws std::runtime_error
// with a plain reason when the EEPROM image cannot be read.
[[nodiscard]] std::unique_ptr<DeviceModel> make_device_model(const DeviceDescription& desc,
                                                             ModelHost& host);

}  // namespace kvo::sim
