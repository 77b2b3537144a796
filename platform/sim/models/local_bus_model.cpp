// SPDX-License-Identifier: MIT
// The local-bus bridge: a BAR 0 register file whose control register drives the pins of a
// serial EEPROM, the part its chip's link names (a 93Cx6 on the Microwire link).
#include <memory>

#include "sim/models/eeprom_model.h"
#include "sim/models/model_builders.h"
#include "sim/models/pin_part.h"
#include "sim/models/register_file.h"

namespace kvo::sim {

namespace {

// Models a bridge whose registers are plain storage except for one control dword, which is wired
// to a serial EEPROM. A write to that dword is stored and then passed on as pin levels, so
// software clocks the EEPROM by a series of writes; a read adds the live data-out and presence
// bits to the stored value. A write with the reset bit restores the registers and some
// configuration dwords instead.
constexpr std::uint64_t BAR0_SIZE = 0x200;

// Control register bits: the link's pins, and the reset.
constexpr LinkPins PINS = links::MICROWIRE_PINS;
constexpr std::uint32_t EE_CLOCK = PINS.clock;
constexpr std::uint32_t EE_SELECT = PINS.select;
constexpr std::uint32_t EE_DATA_IN = PINS.data_in;
constexpr std::uint32_t EE_DATA_OUT = PINS.data_out;  // read only
constexpr std::uint32_t EE_PRESENT = PINS.present;    // read only
constexpr std::uint32_t SOFTWARE_RESET = 1u << 30;    // written as 1: reset the chip
constexpr std::uint32_t READ_ONLY = EE_DATA_OUT | EE_PRESENT;

// Configuration dwords the software reset puts back.
constexpr std::uint16_t RESET_CONFIG_DWORDS[] = {0x3C, 0x44, 0x48};

class LocalBusModel final : public EepromModel {
 public:
  LocalBusModel(const DeviceDescription& desc, ModelHost& host, const EepromDescription& part,
                const PinPartModel& part_model)
      : EepromModel(desc, part, part_model.value_bytes),
        host_(host),
        control_(desc.keys.control_register & ~3u),
        registers_(desc.registers),
        eeprom_(part_model.build(store_, part, host)) {
    registers_.set(control_, registers_.get(control_) & ~READ_ONLY);
    drive_pins(registers_.get(control_));
  }

  std::uint32_t read_register(std::uint32_t offset, unsigned width) override {
    return read_lanes(offset, width, [this](std::uint32_t dword) { return read_dword(dword); });
  }

  void write_register(std::uint32_t offset, std::uint32_t value, unsigned width) override {
    // Merging starts from the stored value, not from read_dword(), so live status bits do not
    // enter it.
    write_lanes(
        offset, value, width, [this](std::uint32_t dword) { return registers_.get(dword); },
        [this](std::uint32_t dword, std::uint32_t merged) { write_dword(dword, merged); });
  }

  std::uint64_t default_bar0_size() const override { return BAR0_SIZE; }

 private:
  std::uint32_t read_dword(std::uint32_t offset) {
    std::uint32_t value = registers_.get(offset);
    if (offset != control_) return value;
    if (store_.present()) value |= EE_PRESENT;
    if (eeprom_->data_out()) value |= EE_DATA_OUT;
    return value;
  }

  void write_dword(std::uint32_t offset, std::uint32_t value) {
    if (offset != control_) return registers_.set(offset, value);
    // The rest of the value is dropped, and the reset bit itself is not stored.
    if (value & SOFTWARE_RESET) return software_reset();
    registers_.set(offset, value & ~READ_ONLY);
    drive_pins(value);
  }

  void software_reset() {
    registers_.reset();
    registers_.set(control_, registers_.get(control_) & ~READ_ONLY);
    for (const std::uint16_t dword : RESET_CONFIG_DWORDS) host_.restore_config_dword(dword);
    // The EEPROM array, its write-enable latch and a running cycle outlast the reset; only the pin
    // levels follow the restored register.
    drive_pins(registers_.get(control_));
  }

  void drive_pins(std::uint32_t control) {
    eeprom_->drive((control & EE_SELECT) != 0, (control & EE_CLOCK) != 0,
                   (control & EE_DATA_IN) != 0);
  }

  ModelHost& host_;
  const std::uint32_t control_;
  RegisterFile registers_;
  std::unique_ptr<PinPart> eeprom_;
};

}  // namespace

// The part on the pins is the one the device's link names; a link no part model answers gets
// the model's own part.
std::unique_ptr<DeviceModel> make_local_bus_model(const DeviceDescription& desc, ModelHost& host) {
  const PinPartModel* part_model = pin_part_model(device_link(desc).protocol);
  if (part_model == nullptr) part_model = pin_part_model(model_link(desc.model).protocol);
  if (part_model == nullptr) return nullptr;
  return std::make_unique<LocalBusModel>(desc, host, eeprom_description_of(desc), *part_model);
}

}  // namespace kvo::sim
