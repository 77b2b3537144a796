// The chip EEPROM layout table.
#include "eeprom_layout.h"

namespace kvo::app {
namespace {

constexpr std::uint8_t LAST_SMALL_IMAGE_REVISION = 0xB9;  // 0x2353 up to here: 888 bytes

constexpr EepromLayout whole() {
  return {TransferProcedure::whole_eeprom, 0, 0, false};
}
constexpr EepromLayout image(std::uint16_t size, unsigned width, bool crc) {
  return {TransferProcedure::register_image, size, width, crc};
}

}  // namespace

std::optional<EepromLayout> eeprom_layout(ChipType chip_type, std::uint8_t chip_revision) {
  switch (chip_type) {
    case 0x2350:
    case 0x2351:
    case 0x2632:
    case 0x2646:
    case 0x2658:
    case 0x2659:
      return whole();
    case 0x2353:
      return image(chip_revision <= LAST_SMALL_IMAGE_REVISION ? 888 : 1004, 4, true);
    case 0x2614:
    case 0x2621:
    case 0x2622:
      return image(7740, 4, true);
    case 0x2620:
    case 0x2631:
    case 0x2645:
      return image(12176, 4, true);
    case 0x4712:
      return image(136, 2, false);
    case 0x4721:
    case 0x4728:
    case 0x4328:
    case 0x5160:
      return image(100, 2, false);
    case 0x4726:
    case 0x4743:
      return image(88, 2, false);
    default:
      return std::nullopt;
  }
}

std::uint16_t register_save_count(std::uint16_t image_size, std::uint16_t extra_byte_count) {
  // Holds only for sums register_save_fits accepts. 100 + 3 gives 103, rounded up to 104, but
  // 0xFFFD would round to 0x10000 and narrow to 0.
  const auto sum = static_cast<std::uint16_t>(image_size + extra_byte_count);
  return static_cast<std::uint16_t>((sum + 3) & ~3);
}

}  // namespace kvo::app
