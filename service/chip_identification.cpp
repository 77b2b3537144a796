// SPDX-License-Identifier: MIT
// Chip identification: the identification register, the catalogue's PCI IDs and revision rules.
#include "config_access.h"
#include "device_scan.h"
#include "pci_header.h"
#include "register_access.h"

namespace kvo::service {
namespace {

constexpr std::uint16_t CFG_BRIDGE_MODE = 0xA0;  // bits 3..0: the bridge mode
constexpr std::uint32_t BRIDGE_MODE_MASK = 0x0F;
constexpr std::uint32_t BRIDGE_MODE_3 = 3;  // the mode IdCondition::bridge_mode_3 names
constexpr std::uint32_t LOCAL_REVISION_REGISTER = 0x74;  // local-bus revision code

std::uint32_t read_config(const DeviceEntry& entry, std::uint16_t offset) {
  return hw::cfg_read(entry.locator.bus, entry.locator.slot, entry.locator.function, offset);
}

std::uint8_t read_revision_id(const DeviceEntry& entry) {
  return low_byte(read_config(entry, CFG_CLASS_REVISION));
}

// Tells apart the chips that share PCI IDs; reads dword 0xA0 at most once, and only for a
// bridge whose header type is not 0.
class IdFacts {
 public:
  explicit IdFacts(const DeviceEntry& entry) : entry_(entry) {}

  bool hold(IdCondition condition) {
    switch (condition) {
      case IdCondition::always:
        return true;
      case IdCondition::header_type_zero:
        return entry_.header_type == 0;
      case IdCondition::bridge_mode_3:
        return entry_.header_type != 0 && bridge_mode() == BRIDGE_MODE_3;
      case IdCondition::bridge_mode_other:
        return entry_.header_type != 0 && bridge_mode() != BRIDGE_MODE_3;
      case IdCondition::revision_0x20:
        return entry_.chip_revision == 0x20;
      case IdCondition::revision_other:
        return entry_.chip_revision != 0x20;
    }
    return false;
  }

 private:
  std::uint32_t bridge_mode() {
    if (!bridge_mode_read_) {
      bridge_mode_ = read_config(entry_, CFG_BRIDGE_MODE) & BRIDGE_MODE_MASK;
      bridge_mode_read_ = true;
    }
    return bridge_mode_;
  }

  const DeviceEntry& entry_;
  bool bridge_mode_read_ = false;
  std::uint32_t bridge_mode_ = 0;
};

// The chip type the PCI IDs give, from the catalogue's PCI ID lists.
ChipType chip_type_from_pci_ids(const DeviceEntry& entry) {
  IdFacts facts(entry);
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    for (const PciId& id : chip.pci_ids) {
      if (id.vendor == 0 || id.vendor != entry.locator.vendor_id ||
          id.device != entry.locator.device_id) {
        continue;
      }
      if (facts.hold(id.when)) return chip.type;
    }
  }
  return 0;
}

// Revision code from the local revision register, told apart by the Revision ID's stepping.
std::uint8_t stepping_revision(DeviceEntry& entry) {
  const std::uint32_t code = hw::local_register_read(entry, LOCAL_REVISION_REGISTER);
  if (code == 0x0A) return (read_revision_id(entry) & 0x0F) == 0x0B ? 0xAB : 0xAA;
  if (code == 0x0C) return 0xAC;
  return low_byte(code);
}

// The code a revision rule gives for the raw Revision ID r.
std::uint8_t code_of_revision_id(const RevisionRule& rule, std::uint8_t r) {
  for (std::size_t i = 0; i < rule.code_count; ++i) {
    if (rule.codes[i].revision_id == r) return rule.codes[i].code;
  }
  return rule.has_otherwise ? rule.otherwise : r;
}

// The revision code for chip type `type` from the raw Revision ID r, by the catalogue's rule.
std::uint8_t coded_revision(DeviceEntry& entry, ChipType type, std::uint8_t r) {
  const ChipInfo* chip = find_chip(type);
  if (chip == nullptr) return r;
  switch (chip->revision.source) {
    case RevisionSource::revision_id:
      return code_of_revision_id(chip->revision, r);
    case RevisionSource::local_register:
      return low_byte(hw::local_register_read(entry, LOCAL_REVISION_REGISTER));
    case RevisionSource::local_stepping_code:
      return stepping_revision(entry);
  }
  return r;
}

}  // namespace

void identify_chip(DeviceEntry& entry) {
  entry.chip_type = 0;
  const std::uint32_t id_register = read_config(entry, CFG_ID_REGISTER);
  if (low_half(id_register) == KVO_VENDOR_ID) {
    entry.chip_type = high_half(id_register);
    entry.chip_revision = low_byte(read_config(entry, CFG_ID_REVISION));
    return;
  }
  entry.chip_revision = read_revision_id(entry);
  entry.chip_type = chip_type_from_pci_ids(entry);
  normalize_chip_revision(entry);
}

void normalize_chip_revision(DeviceEntry& entry) {
  const std::uint8_t r = read_revision_id(entry);
  entry.chip_revision = r;
  entry.chip_revision = coded_revision(entry, entry.chip_type, r);
}

}  // namespace kvo::service
