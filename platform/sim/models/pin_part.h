// SPDX-License-Identifier: MIT
// The serial EEPROM parts a chip model drives pin by pin from its control register: one table
// per part model, each defined in the part's own file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "chip_catalogue.h"
#include "sim/device_model.h"
#include "sim/models/eeprom_store.h"

namespace kvo::sim {

// A part on the link's pins: the chip model hands it the levels it drives, and reads back the
// level of the part's data output.
class PinPart {
 public:
  virtual ~PinPart() = default;
  // New levels of the three pins the chip drives.
  virtual void drive(bool chip_select, bool clock, bool data_in) = 0;
  // The level of the data pin the chip reads.
  [[nodiscard]] virtual bool data_out() const = 0;
};

// One part model: the link it answers and how it is built over the model's store.
struct PinPartModel {
  EepromProtocol protocol{};
  std::uint32_t value_bytes = 1;  // the unit the part reads and writes: a byte or a 16-bit word
  std::unique_ptr<PinPart> (*build)(EepromStore& store, const EepromDescription& part,
                                    const ModelHost& host) = nullptr;
};

// Every part model: each part's file defines one, "extern const PinPartModel NAME{...}", and
// the build lists them all (cmake/table_list.cmake).
[[nodiscard]] std::span<const PinPartModel* const> pin_part_models();

// The part model of a protocol; nullptr where no part answers it pin by pin.
[[nodiscard]] const PinPartModel* pin_part_model(EepromProtocol protocol);

}  // namespace kvo::sim
