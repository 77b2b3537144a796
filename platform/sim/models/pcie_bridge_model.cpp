// SPDX-License-Identifier: MIT
// The PCI Express bridge: an index/data window in configuration space onto its registers
// 0x1000-0x1064, of which 0x1004 is the SPI master of its EEPROM.
#include <memory>

#include "sim/models/eeprom_model.h"
#include "sim/models/model_builders.h"
#include "sim/models/register_file.h"
#include "sim/models/spi_byte_master.h"

namespace kvo::sim {

namespace {

constexpr std::uint16_t WINDOW_INDEX = 0x84;  // configuration dword: register - 0x1000
constexpr std::uint16_t WINDOW_DATA = 0x88;   // configuration dword: the indexed register
constexpr std::uint32_t FIRST_REGISTER = 0x1000;
constexpr std::uint32_t LAST_REGISTER = 0x1064;
constexpr std::uint32_t SPI_CONTROL = 0x1004;
constexpr std::uint32_t OUTSIDE_WINDOW = 0xFFFFFFFF;  // an index past the window reads all ones

class PcieBridgeModel final : public EepromModel {
 public:
  PcieBridgeModel(const DeviceDescription& desc, ModelHost& host, const EepromDescription& part)
      : EepromModel(desc, part),
        index_(initial_index(desc)),
        registers_(desc.registers),
        spi_(store_, part, desc.keys, host) {}

  bool read_config(std::uint16_t offset, std::uint32_t& value) override {
    if (offset == WINDOW_INDEX)
      value = index_;
    else if (offset == WINDOW_DATA)
      value = read_window();
    else
      return false;
    return true;
  }

  bool write_config(std::uint16_t offset, std::uint32_t value) override {
    if (offset == WINDOW_INDEX)
      index_ = value;
    else if (offset == WINDOW_DATA)
      write_window(value);
    else
      return false;
    return true;
  }

 private:
  static std::uint32_t initial_index(const DeviceDescription& desc) {
    const auto it = desc.config.find(WINDOW_INDEX);
    return it == desc.config.end() ? 0 : it->second;
  }

  // The register the index selects, or nothing when it lies outside the window.
  std::optional<std::uint32_t> indexed_register() const {
    if (index_ > LAST_REGISTER - FIRST_REGISTER) return std::nullopt;
    return FIRST_REGISTER + (index_ & ~3u);
  }

  std::uint32_t read_window() {
    const auto reg = indexed_register();
    if (!reg) return OUTSIDE_WINDOW;
    return *reg == SPI_CONTROL ? spi_.read() : registers_.get(*reg);
  }

  void write_window(std::uint32_t value) {
    const auto reg = indexed_register();
    if (!reg) return;
    if (*reg == SPI_CONTROL) return spi_.write(value);
    registers_.set(*reg, value);
  }

  std::uint32_t index_;
  RegisterFile registers_;
  SpiByteMaster spi_;
};

}  // namespace

std::unique_ptr<DeviceModel> make_pcie_bridge_model(const DeviceDescription& desc,
                                                    ModelHost& host) {
  return std::make_unique<PcieBridgeModel>(desc, host, eeprom_description_of(desc));
}

}  // namespace kvo::sim
