// SPDX-License-Identifier: MIT
// The chip catalogue's rows agree with each other: a new row that contradicts itself or
// another row fails here before any layer misreads it.
#include "chip_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "chip_type.h"

namespace kvo {
namespace {

std::string name_of(const ChipInfo& chip) {
  char text[16];
  std::snprintf(text, sizeof text, "chip 0x%04X", static_cast<unsigned>(chip.type));
  return text;
}

TEST(ChipCatalogue, EveryTypeIsOneRowWithAPciIdAndIsFoundByItsType) {
  std::set<ChipType> seen;
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    SCOPED_TRACE(name_of(chip));
    EXPECT_NE(chip.type, 0u);
    EXPECT_LE(chip.type, 0xFFFFu);
    EXPECT_TRUE(seen.insert(chip.type).second) << "listed twice";
    EXPECT_NE(chip.pci_ids[0].vendor, 0) << "no PCI ID recognises it";
    EXPECT_EQ(find_chip(chip.type), &chip);
  }
  EXPECT_EQ(find_chip(0), nullptr);
  EXPECT_EQ(find_chip(0x10000 | CHIP_CATALOGUE[0].type), nullptr);
}

// Whatever the scan reads beside the IDs (header type, bridge mode, revision), one PCI ID
// pair names at most one chip.
TEST(ChipCatalogue, NoPciIdNamesTwoChipsAtOnce) {
  struct Facts {
    bool header_zero, mode_3, revision_20;
  };
  auto holds = [](IdCondition when, const Facts& f) {
    switch (when) {
      case IdCondition::always:
        return true;
      case IdCondition::header_type_zero:
        return f.header_zero;
      case IdCondition::bridge_mode_3:
        return !f.header_zero && f.mode_3;
      case IdCondition::bridge_mode_other:
        return !f.header_zero && !f.mode_3;
      case IdCondition::revision_0x20:
        return f.revision_20;
      case IdCondition::revision_other:
        return !f.revision_20;
    }
    return false;
  };
  std::set<std::pair<std::uint16_t, std::uint16_t>> pairs;
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    for (const PciId& id : chip.pci_ids) {
      if (id.vendor != 0) pairs.insert({id.vendor, id.device});
    }
  }
  for (const auto& [vendor, device] : pairs) {
    for (int bits = 0; bits < 8; ++bits) {
      const Facts facts{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
      int named = 0;
      for (const ChipInfo& chip : CHIP_CATALOGUE) {
        for (const PciId& id : chip.pci_ids) {
          if (id.vendor == vendor && id.device == device && holds(id.when, facts)) ++named;
        }
      }
      EXPECT_LE(named, 1) << std::hex << vendor << ":" << device << " facts " << bits;
    }
  }
}

// Each protocol comes with its register path and its file layout.
TEST(ChipCatalogue, ProtocolPathAndLayoutBelongTogether) {
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    SCOPED_TRACE(name_of(chip));
    const RegisterImage& image = chip.image;
    switch (chip.eeprom) {
      case EepromProtocol::microwire:
        EXPECT_EQ(chip.registers, RegisterPath::local_space);
        EXPECT_EQ(chip.transfer, FileTransfer::register_image);
        EXPECT_EQ(image.value_width, 2u);
        EXPECT_FALSE(image.has_crc);
        EXPECT_NE(chip.local.control_register, 0);
        EXPECT_TRUE(chip.local.address_bits == 6 || chip.local.address_bits == 8);
        // The image fits the Microwire part the address width selects.
        EXPECT_LE(image.bytes, 2u << chip.local.address_bits);
        break;
      case EepromProtocol::spi:
        EXPECT_EQ(chip.registers, RegisterPath::config_window);
        EXPECT_EQ(chip.transfer, FileTransfer::whole_eeprom);
        break;
      case EepromProtocol::controller:
        EXPECT_EQ(chip.registers, RegisterPath::switch_space);
        EXPECT_NE(chip.transfer, FileTransfer::refused);
        if (chip.transfer == FileTransfer::register_image) {
          EXPECT_EQ(image.value_width, 4u);
        }
        break;
      case EepromProtocol::config_register:
      case EepromProtocol::none:
        EXPECT_EQ(chip.registers, RegisterPath::none);
        EXPECT_EQ(chip.transfer, FileTransfer::refused);
        EXPECT_EQ(chip.config_eeprom.control_register != 0,
                  chip.eeprom == EepromProtocol::config_register);
        break;
    }
    if (chip.eeprom != EepromProtocol::microwire) {
      EXPECT_EQ(chip.local.control_register, 0);
    }
    if (image.has_crc) {
      EXPECT_EQ(chip.eeprom, EepromProtocol::controller);
    }
  }
}

// A register image is whole dwords, its CRC dword still within the 16-bit EEPROM offsets,
// and a second, larger size only from a stated revision on.
TEST(ChipCatalogue, RegisterImagesAreWholeDwordsWithinTheOffsetRange) {
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    SCOPED_TRACE(name_of(chip));
    const RegisterImage& image = chip.image;
    if (chip.transfer != FileTransfer::register_image) {
      EXPECT_EQ(image.bytes, 0);
      EXPECT_EQ(image.large_bytes, 0);
      EXPECT_EQ(crc_offset(chip, 0xFF), 0);
      continue;
    }
    for (std::uint16_t bytes : {image.bytes, image.large_bytes}) {
      EXPECT_EQ(bytes % 4, 0) << bytes;
      EXPECT_LE(bytes + (image.has_crc ? 4u : 0u), 0x10000u) << bytes;
    }
    EXPECT_GT(image.bytes, 0);
    if (image.large_bytes != 0) {
      EXPECT_GT(image.large_bytes, image.bytes);
      EXPECT_NE(image.large_from_revision, 0);
      EXPECT_EQ(image_bytes(chip, image.large_from_revision - 1), image.bytes);
      EXPECT_EQ(image_bytes(chip, image.large_from_revision), image.large_bytes);
    }
    for (int revision = 0; revision <= 0xFF; ++revision) {
      const auto r = static_cast<std::uint8_t>(revision);
      EXPECT_EQ(crc_offset(chip, r), image.has_crc ? image_bytes(chip, r) : 0) << revision;
    }
  }
}

// The switch family's code range groups at the scan whether or not the catalogue lists the
// type; 0x2353 groups by its switch register space.
TEST(ChipCatalogue, ScanGroupingCoversTheSwitchRangeAndSwitchSpaceChips) {
  for (ChipType grouped : {0x2353u, 0x2620u, 0x2659u, 0x2600u, 0x26FFu}) {
    EXPECT_TRUE(is_switch_group_member(grouped)) << std::hex << grouped;
  }
  for (ChipType alone : {0u, 0x2350u, 0x2351u, 0x2354u, 0x2700u, 0x4726u, 0x3813u}) {
    EXPECT_FALSE(is_switch_group_member(alone)) << std::hex << alone;
  }
  EXPECT_FALSE(is_switch_register_chip(0x26FF));  // grouped, but its registers are not served
}

// A chip the program moves files for can address the layout those files have: its register
// image with the CRC after it, or the largest image a whole-EEPROM header describes.
TEST(ChipCatalogue, EveryTransferFitsWhatTheChipCanAddress) {
  constexpr std::uint32_t LARGEST_HEADER_IMAGE = 255 + 255 + 6;
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    SCOPED_TRACE(name_of(chip));
    EXPECT_EQ(chip.eeprom_reach == 0, chip.eeprom == EepromProtocol::none);
    const std::uint32_t largest =
        std::max(chip.image.bytes, chip.image.large_bytes) + (chip.image.has_crc ? 4u : 0u);
    if (chip.transfer == FileTransfer::register_image) {
      EXPECT_GE(chip.eeprom_reach, largest);
    }
    if (chip.transfer == FileTransfer::whole_eeprom) {
      EXPECT_GE(chip.eeprom_reach, LARGEST_HEADER_IMAGE);
    }
  }
}

}  // namespace
}  // namespace kvo
