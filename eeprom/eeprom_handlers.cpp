// Handlers of the EEPROM messages, routed by chip type to the four protocols.
#include "eeprom_handlers.h"

#include <optional>

#include "config_eeprom_protocol.h"
#include "controller_protocol.h"
#include "eeprom_crc.h"
#include "microwire_protocol.h"
#include "spi_protocol.h"

namespace kvo::eeprom {
namespace {

using Protocol = EepromProtocol;

Protocol protocol_for(ChipType chip_type) {
  return eeprom_protocol_of(chip_type);
}

// The protocols that move 16 bits per access; the others move 32.
bool is_native_16(Protocol protocol) {
  return protocol == Protocol::config_register || protocol == Protocol::spi;
}

// The dword the probe complements; on CRC chips the one right after the stored CRC.
std::optional<std::uint16_t> probe_offset_for(const DeviceEntry& entry) {
  if (const std::uint16_t crc_offset = crc_offset_for(entry); crc_offset != 0) {
    return static_cast<std::uint16_t>(crc_offset + 4);
  }
  switch (protocol_for(entry.chip_type)) {
    case Protocol::config_register:
      return 0x50;
    case Protocol::spi:
      return 0x10;
    case Protocol::controller:
      return 0x100;  // the switch members without a CRC
    case Protocol::microwire:
      return 0x88;
    case Protocol::none:
      break;
  }
  return std::nullopt;
}

bool takes_controller_width(ChipType chip_type) {
  return is_switch_family(chip_type) || (chip_type & 0xFF00) == 0x2900;
}

constexpr std::uint16_t HIGH_HALF = 2;  // offset AND 3 of the upper 16 bits of a dword

std::uint16_t dword_offset_of(std::uint16_t offset) {
  return static_cast<std::uint16_t>(offset & 0xFFFC);
}

std::uint16_t upper_half_offset(std::uint16_t offset) {
  return static_cast<std::uint16_t>(offset + 2);
}

}  // namespace

StatusCode eeprom_present_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint32_t& presence) {
  presence = EEPROM_ABSENT;
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  switch (protocol_for(entry->chip_type)) {
    case Protocol::config_register:
      return config_eeprom_present(*entry, presence);
    case Protocol::spi:
      return spi_eeprom_present(*entry, presence);
    case Protocol::controller:
      return controller_eeprom_present(*entry, presence);
    case Protocol::microwire:
      return microwire_eeprom_present(*entry, presence);
    case Protocol::none:
      break;
  }
  return STATUS_UNSUPPORTED;
}

StatusCode eeprom_probe_handler(DeviceList& list, const DeviceLocator& locator,
                                std::uint8_t& probe_flag) {
  probe_flag = 0;
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  const std::optional<std::uint16_t> offset = probe_offset_for(*entry);
  if (!offset) return STATUS_UNSUPPORTED;

  std::uint32_t original = 0;
  StatusCode status = eeprom_read_32_handler(list, locator, *offset, original);
  if (status != STATUS_SUCCESS) return status;
  status = eeprom_write_32_handler(list, locator, *offset, ~original);
  if (status != STATUS_SUCCESS) return status;
  std::uint32_t reread = 0;
  status = eeprom_read_32_handler(list, locator, *offset, reread);
  if (status != STATUS_SUCCESS) return status;
  if (reread != ~original) return STATUS_SUCCESS;  // the EEPROM did not take the write
  probe_flag = 1;
  // A failed restore leaves the complement in the EEPROM; the caller must hear of it.
  return eeprom_write_32_handler(list, locator, *offset, original);
}

StatusCode eeprom_set_address_width_handler(DeviceList& list, const DeviceLocator& locator,
                                            std::uint8_t width) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  if (width < 1 || width > 3) return STATUS_BAD_VALUE;
  entry->eeprom_address_width = width;
  if (takes_controller_width(entry->chip_type)) return controller_eeprom_set_width(*entry, width);
  if (is_spi_bridge(entry->chip_type)) return STATUS_SUCCESS;  // read on the next access
  return STATUS_UNSUPPORTED;
}

StatusCode eeprom_crc_get_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint32_t& crc, std::uint8_t& crc_status) {
  crc = 0;
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  if (crc_offset_for(*entry) == 0) return STATUS_UNSUPPORTED;
  return controller_eeprom_crc_get(*entry, crc, crc_status);
}

StatusCode eeprom_crc_update_handler(DeviceList& list, const DeviceLocator& locator,
                                     std::uint32_t& crc, std::int8_t write_flag) {
  crc = 0;
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  if (crc_offset_for(*entry) == 0) return STATUS_UNSUPPORTED;
  return controller_eeprom_crc_update(*entry, crc, write_flag);
}

StatusCode eeprom_read_32_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint16_t offset, std::uint32_t& value) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) {
    value = 0xFFFFFFFF;
    return STATUS_NO_DEVICE;
  }
  if (offset % 4 != 0) return STATUS_BAD_OFFSET;
  const Protocol protocol = protocol_for(entry->chip_type);
  if (is_native_16(protocol)) {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    StatusCode status = eeprom_read_16_handler(list, locator, offset, low);
    if (status == STATUS_SUCCESS) {
      status = eeprom_read_16_handler(list, locator, upper_half_offset(offset), high);
    }
    value = status == STATUS_SUCCESS ? (static_cast<std::uint32_t>(high) << 16) | low : 0xFFFFFFFF;
    return status;
  }
  if (protocol == Protocol::controller) return controller_eeprom_read_32(*entry, offset, value);
  if (protocol == Protocol::microwire) return microwire_eeprom_read_32(*entry, offset, value);
  return STATUS_UNSUPPORTED;
}

StatusCode eeprom_write_32_handler(DeviceList& list, const DeviceLocator& locator,
                                   std::uint16_t offset, std::uint32_t value) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  if (offset % 4 != 0) return STATUS_BAD_OFFSET;
  const Protocol protocol = protocol_for(entry->chip_type);
  if (is_native_16(protocol)) {
    const StatusCode status =
        eeprom_write_16_handler(list, locator, offset, static_cast<std::uint16_t>(value));
    if (status != STATUS_SUCCESS) return status;
    return eeprom_write_16_handler(list, locator, upper_half_offset(offset),
                                   static_cast<std::uint16_t>(value >> 16));
  }
  if (protocol == Protocol::controller) return controller_eeprom_write_32(*entry, offset, value);
  if (protocol == Protocol::microwire) return microwire_eeprom_write_32(*entry, offset, value);
  return STATUS_UNSUPPORTED;
}

StatusCode eeprom_read_16_handler(DeviceList& list, const DeviceLocator& locator,
                                  std::uint16_t offset, std::uint16_t& value) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) {
    value = 0xFFFF;
    return STATUS_NO_DEVICE;
  }
  if (offset % 2 != 0) return STATUS_BAD_OFFSET;
  const Protocol protocol = protocol_for(entry->chip_type);
  if (protocol == Protocol::config_register) return config_eeprom_read_16(*entry, offset, value);
  if (protocol == Protocol::spi) return spi_eeprom_read_16(*entry, offset, value);
  if (protocol == Protocol::none) return STATUS_UNSUPPORTED;
  std::uint32_t dword = 0;
  const StatusCode status = eeprom_read_32_handler(list, locator, dword_offset_of(offset), dword);
  if (status != STATUS_SUCCESS) {
    value = 0xFFFF;
    return status;
  }
  value = static_cast<std::uint16_t>((offset & 3) == HIGH_HALF ? dword >> 16 : dword);
  return STATUS_SUCCESS;
}

StatusCode eeprom_write_16_handler(DeviceList& list, const DeviceLocator& locator,
                                   std::uint16_t offset, std::uint16_t value) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  if (offset % 2 != 0) return STATUS_BAD_OFFSET;
  const Protocol protocol = protocol_for(entry->chip_type);
  if (protocol == Protocol::config_register) return config_eeprom_write_16(*entry, offset, value);
  if (protocol == Protocol::spi) return spi_eeprom_write_16(*entry, offset, value);
  if (protocol == Protocol::none) return STATUS_UNSUPPORTED;
  const std::uint16_t base = dword_offset_of(offset);
  std::uint32_t dword = 0;
  const StatusCode status = eeprom_read_32_handler(list, locator, base, dword);
  if (status != STATUS_SUCCESS) return status;  // never write a merge built on a failed read
  const std::uint32_t merged =
      (offset & 3) == HIGH_HALF ? (dword & 0x0000FFFFu) | (static_cast<std::uint32_t>(value) << 16)
                                : (dword & 0xFFFF0000u) | value;
  return eeprom_write_32_handler(list, locator, base, merged);
}

}  // namespace kvo::eeprom
