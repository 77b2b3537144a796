// SPDX-License-Identifier: MIT
// The base of the chip models with a serial EEPROM: its store, and every model call the
// store answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/device_model.h"
#include "sim/models/eeprom_store.h"

namespace kvo::sim {

// A model whose EEPROM lives in one EepromStore. The store's file calls (flush, reload, the
// notes, the image read) are answered here, so a model writes only its registers and its part.
class EepromModel : public DeviceModel {
 public:
  std::string flush_failure() const final { return store_.flush_failure(); }
  bool flush() final {
    before_flush();
    return store_.flush();
  }
  std::optional<std::string> take_wrap_note() final { return store_.take_wrap_note(); }
  std::optional<std::string> take_missing_image_note() final {
    return store_.take_missing_image_note();
  }
  void reload() final { store_.reload(); }
  std::optional<std::string> read_image() final { return store_.read_image(); }

 protected:
  // The part of `desc`'s model kind, with the size its link gives unless the file names one;
  // `value_bytes` is the unit the part's protocol moves.
  EepromModel(const DeviceDescription& desc, const EepromDescription& part,
              std::uint32_t value_bytes = 1)
      : store_(part, default_eeprom_size(desc, part), device_name(desc), value_bytes) {}

  // What the model finishes before its store is written back (a write still under way).
  virtual void before_flush() {}

  EepromStore store_;
};

}  // namespace kvo::sim
