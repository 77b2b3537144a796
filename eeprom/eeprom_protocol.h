// SPDX-License-Identifier: MIT
// The table of operations through which the handlers reach one EEPROM protocol.
#pragma once

#include <cstdint>
#include <span>

#include "chip_type.h"
#include "device_entry.h"
#include "link_access.h"
#include "status_code.h"

namespace kvo::eeprom {

// The accessor a protocol works through: its chip's entry, the link's description and the
// link's registers and pins.
using Link = hw::LinkAccess;

// One protocol's operations, each handed its link. Each protocol moves either 16 or 32 bits per
// access: exactly one of the two read/write pairs is set, and the handlers build the other width
// from it. The operations after them are optional: null where the protocol has none, and the
// message that needs one is refused.
struct EepromProtocolTable {
  EepromProtocol protocol;
  StatusCode (*present)(const Link& link, std::uint32_t& presence) = nullptr;
  // The presence test without a write, where `present` writes; null where `present` only reads.
  StatusCode (*present_read_only)(const Link& link, std::uint32_t& presence) = nullptr;
  StatusCode (*read_16)(const Link& link, std::uint16_t offset, std::uint16_t& value) = nullptr;
  StatusCode (*write_16)(const Link& link, std::uint16_t offset, std::uint16_t value) = nullptr;
  StatusCode (*read_32)(const Link& link, std::uint16_t offset, std::uint32_t& value) = nullptr;
  StatusCode (*write_32)(const Link& link, std::uint16_t offset, std::uint32_t value) = nullptr;
  StatusCode (*set_address_width)(const Link& link, std::uint8_t width) = nullptr;
  StatusCode (*crc_get)(const Link& link, std::uint32_t& crc, std::uint8_t& crc_status) = nullptr;
  StatusCode (*crc_update)(const Link& link, std::uint32_t& crc, std::int8_t write_flag) = nullptr;
  // Bytes written in one write command and one write cycle; they must lie inside one page.
  StatusCode (*write_page)(const Link& link, std::uint16_t offset,
                           std::span<const std::uint8_t> bytes) = nullptr;
  // The page size write_page assumes when the caller names none.
  std::uint16_t (*default_page_size)(const Link& link) = nullptr;
  // Bytes from `offset` on in one read command (all ones when it fails).
  StatusCode (*read_page)(const Link& link, std::uint16_t offset,
                          std::span<std::uint8_t> bytes) = nullptr;
  // The part's status register, read without changing anything.
  StatusCode (*read_status)(const Link& link, std::uint8_t& status) = nullptr;
  // The address bytes the link sends, settled first where no access has settled them yet.
  std::uint8_t (*address_width)(const Link& link) = nullptr;
  // A fresh read-only probe of the part's address width: 1 to 3, or 0 when it cannot tell.
  std::uint8_t (*probe_width)(const Link& link) = nullptr;
};

// Every protocol table: each protocol file defines one, "extern const EepromProtocolTable
// NAME{...}", and the build lists them all (cmake/table_list.cmake).
[[nodiscard]] std::span<const EepromProtocolTable* const> protocol_tables();

// The table of a catalogue protocol value; nullptr for none.
[[nodiscard]] const EepromProtocolTable* protocol_table(EepromProtocol protocol);

}  // namespace kvo::eeprom
