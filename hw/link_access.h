// SPDX-License-Identifier: MIT
// The accessor an EEPROM protocol works through: its link's registers and pins on one chip.
#pragma once

#include <cstdint>

#include "chip_catalogue.h"
#include "device_entry.h"
#include "status_code.h"

namespace kvo::hw {

// One chip's EEPROM link as its protocol sees it: the link's description, its registers in the
// space the description names, its pins and the platform's wait. The handlers make one per
// message and hand it to the protocol, which reaches no hardware otherwise.
class LinkAccess {
 public:
  LinkAccess(DeviceEntry& entry, const EepromLink& link) : entry_(entry), link_(link) {}

  [[nodiscard]] DeviceEntry& entry() const { return entry_; }
  [[nodiscard]] const EepromLink& link() const { return link_; }

  // Makes the link's register space reachable: for a register space in a BAR, the BAR's base is
  // fetched once (STATUS_MAP_FAILED when it holds no address; STATUS_BAD_VALUE for a switch
  // function of no group). Links in configuration space are always reachable.
  [[nodiscard]] StatusCode reach() const;

  // A register of the link's space, at an offset as that space counts it.
  std::uint32_t read(std::uint32_t offset, StatusCode* status = nullptr) const;
  StatusCode write(std::uint32_t offset, std::uint32_t value) const;

  // The link's own control register.
  std::uint32_t read_control(StatusCode* status = nullptr) const {
    return read(link_.control_register, status);
  }
  void write_control(std::uint32_t value) const { (void)write(link_.control_register, value); }

  // The link's pins in its control register.
  [[nodiscard]] const LinkPins& pins() const { return link_.pins; }

  // A wait of at least `us` microseconds, through the platform.
  void wait_us(std::uint64_t us) const;

 private:
  DeviceEntry& entry_;
  EepromLink link_;
};

// The accessor of the link through which `protocol` serves the entry's chip.
[[nodiscard]] inline LinkAccess link_access(DeviceEntry& entry, EepromProtocol protocol) {
  return LinkAccess(entry, eeprom_link_for(entry.chip_type, protocol));
}

}  // namespace kvo::hw
