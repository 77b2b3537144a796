// SPDX-License-Identifier: MIT
// The image CRC of the controller chips: computed over the image, stored in the next dword.
#include "eeprom_crc.h"

#include "controller_protocol.h"

namespace kvo::eeprom {
namespace {

constexpr std::uint32_t PRESENCE_BITS = 3u << 16;  // bit 16 present, bit 17 second status bit
constexpr std::uint32_t PRESENT_PLAIN = 1u << 16;  // present and not flagged

}  // namespace

void crc_add_word(std::uint32_t& crc, std::uint32_t word) {
  image_crc_add_word(crc, word);
}

std::uint16_t crc_offset_for(const Link& link) {
  const ChipInfo* chip = find_chip(link.entry().chip_type);
  return chip != nullptr ? crc_offset(*chip, link.entry().chip_revision) : 0;
}

StatusCode controller_eeprom_crc_get(const Link& link, std::uint32_t& crc,
                                     std::uint8_t& crc_status) {
  const std::uint16_t crc_offset = crc_offset_for(link);
  if (crc_offset == 0) return STATUS_UNSUPPORTED;
  std::uint32_t stored = 0;
  const StatusCode read = controller_eeprom_read_32(link, crc_offset, stored);
  if (read != STATUS_SUCCESS) return read;
  crc = stored;
  const std::uint32_t status = link.read_control();  // the controller's status register
  crc_status = (status & PRESENCE_BITS) == PRESENT_PLAIN ? 1 : 0;
  return STATUS_SUCCESS;
}

StatusCode controller_eeprom_crc_update(const Link& link, std::uint32_t& crc,
                                        std::int8_t write_flag) {
  const std::uint16_t crc_offset = crc_offset_for(link);
  if (crc_offset == 0) return STATUS_UNSUPPORTED;
  std::uint32_t running = CRC_INITIAL;
  for (std::uint16_t offset = 0; offset < crc_offset; offset += 4) {
    std::uint32_t word = 0;
    const StatusCode read = controller_eeprom_read_32(link, offset, word);
    if (read != STATUS_SUCCESS) return read;  // a CRC over a partial image is worth nothing
    crc_add_word(running, word);
  }
  crc = running;
  if (write_flag != 0) return controller_eeprom_write_32(link, crc_offset, running);
  return STATUS_SUCCESS;
}

}  // namespace kvo::eeprom
