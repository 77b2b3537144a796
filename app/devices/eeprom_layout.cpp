// SPDX-License-Identifier: MIT
// The chip EEPROM layouts, read from the chip catalogue.
#include "eeprom_layout.h"

namespace kvo::app {

std::optional<EepromLayout> eeprom_layout(ChipType chip_type, std::uint8_t chip_revision) {
  const ChipInfo* chip = find_chip(chip_type);
  if (chip == nullptr) return std::nullopt;
  switch (chip->transfer) {
    case FileTransfer::whole_eeprom:
      return EepromLayout{TransferProcedure::whole_eeprom, 0, 0, false};
    case FileTransfer::register_image:
      return EepromLayout{TransferProcedure::register_image, image_bytes(*chip, chip_revision),
                          chip->image.value_width, chip->image.has_crc};
    // A refused chip gives the same empty result as an unknown chip type.
    case FileTransfer::refused:
      break;
  }
  return std::nullopt;
}

std::uint16_t register_save_count(std::uint16_t image_size, std::uint16_t extra_byte_count) {
  // The sum must satisfy register_save_fits first: 0xFFFD would round up to 0x10000, which 16 bits
  // turn into 0.
  const auto sum = static_cast<std::uint16_t>(image_size + extra_byte_count);
  // Adding 3 and clearing the low two bits rounds up: 5 gives 8, while 8 stays 8.
  return static_cast<std::uint16_t>((sum + 3) & ~3);
}

}  // namespace kvo::app
