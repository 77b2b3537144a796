// SPDX-License-Identifier: MIT
// Whether a file to load fits the EEPROM the chip can address, decided before any write.
#include "file_fit.h"

#include "image_file.h"
#include "kvo_library.h"

namespace kvo::app {
namespace {

// An SPI part driven with one address byte reaches only its first 256 bytes: the service
// refuses the first offset past them without touching the link.
bool spi_takes_one_address_byte(DeviceHandle& handle) {
  std::uint16_t ignored = 0;
  const auto first_beyond = static_cast<std::uint16_t>(catalogue::SPI_ONE_BYTE_REACH);
  return read_eeprom_16(&handle, first_beyond, &ignored) == STATUS_BAD_OFFSET;
}

std::size_t addressable_bytes(DeviceHandle& handle, const ChipInfo& chip, std::size_t length) {
  if (chip.eeprom == EepromProtocol::spi && length > catalogue::SPI_ONE_BYTE_REACH &&
      spi_takes_one_address_byte(handle)) {
    return catalogue::SPI_ONE_BYTE_REACH;
  }
  return chip.eeprom_reach;
}

}  // namespace

std::size_t catalogue_reach(DeviceHandle& handle) {
  std::uint32_t chip_type = 0;
  std::uint8_t chip_revision = 0;
  (void)get_chip_type(&handle, &chip_type, &chip_revision);
  const ChipInfo* chip = find_chip(static_cast<ChipType>(chip_type));
  if (chip == nullptr || chip->eeprom_reach == 0) return MAX_IMAGE_FILE_SIZE;
  return chip->eeprom_reach;
}

std::size_t addressable_eeprom_bytes(DeviceHandle& handle, ChipType chip_type, std::size_t length) {
  const ChipInfo* chip = find_chip(chip_type);
  if (chip == nullptr || chip->eeprom_reach == 0) return 0;
  return addressable_bytes(handle, *chip, length);
}

bool file_fits_eeprom(DeviceHandle& handle, ChipType chip_type, std::size_t length,
                      Console& console) {
  const std::size_t reach = addressable_eeprom_bytes(handle, chip_type, length);
  if (reach == 0) return true;
  if (length <= reach) return true;
  print(console,
        "ERROR: File (%zu bytes) is larger than the EEPROM this chip can address (%zu bytes)\n",
        length, reach);
  return false;
}

}  // namespace kvo::app
