// SPDX-License-Identifier: MIT
// The switch: its group's register space in BAR 0, with the EEPROM controller at 0x260/0x264.
#include <memory>

#include "sim/models/eeprom_controller.h"
#include "sim/models/eeprom_model.h"
#include "sim/models/model_builders.h"
#include "sim/models/register_file.h"

namespace kvo::sim {

namespace {

// Models a switch as a plain register file in which two EEPROM registers are served by a
// controller. Register accesses go through the lane helpers, which call back into read_dword and
// write_dword; these send 0x260 and 0x264 to the controller and other offsets to the register
// file. The controller works on the store_ that SwitchModel inherits.
constexpr std::uint64_t BAR0_SIZE = 0x40000;
constexpr std::uint32_t EEPROM_CONTROL = 0x260;  // command and status
constexpr std::uint32_t EEPROM_DATA = 0x264;     // dword written or read
constexpr std::uint32_t DWORD_BYTES = 4;         // the controller reads and writes dwords

class SwitchModel final : public EepromModel {
 public:
  SwitchModel(const DeviceDescription& desc, ModelHost& host, const EepromDescription& part)
      : EepromModel(desc, part, DWORD_BYTES),
        registers_(desc.registers),
        controller_(store_, part, desc.keys, host, registers_.get(EEPROM_CONTROL),
                    registers_.get(EEPROM_DATA)) {}

  std::uint32_t read_register(std::uint32_t offset, unsigned width) override {
    return read_lanes(offset, width, [this](std::uint32_t dword) { return read_dword(dword); });
  }

  // The read callback goes along because a write narrower than a dword has to be merged with the
  // bytes around it.
  void write_register(std::uint32_t offset, std::uint32_t value, unsigned width) override {
    write_lanes(
        offset, value, width, [this](std::uint32_t dword) { return read_dword(dword); },
        [this](std::uint32_t dword, std::uint32_t merged) { write_dword(dword, merged); });
  }

  // Taken only when the description gives the device no BARs. It must be a power of two of at
  // least 16, or installing the function throws.
  std::uint64_t default_bar0_size() const override { return BAR0_SIZE; }

 private:
  std::uint32_t read_dword(std::uint32_t offset) {
    if (offset == EEPROM_CONTROL) return controller_.read_control();
    if (offset == EEPROM_DATA) return controller_.data();
    return registers_.get(offset);
  }

  void write_dword(std::uint32_t offset, std::uint32_t value) {
    if (offset == EEPROM_CONTROL) return controller_.write_control(value);
    if (offset == EEPROM_DATA) return controller_.write_data(value);
    registers_.set(offset, value);
  }

  // Must stay declared before controller_: members are built in declaration order, and the
  // controller gets its starting control and data values from here.
  RegisterFile registers_;
  EepromController controller_;
};

}  // namespace

std::unique_ptr<DeviceModel> make_switch_model(const DeviceDescription& desc, ModelHost& host) {
  return std::make_unique<SwitchModel>(desc, host, eeprom_description_of(desc));
}

}  // namespace kvo::sim
