// SPDX-License-Identifier: MIT
// The list of protocol tables, one for each protocol value of the catalogue.
#include "eeprom_protocol.h"

#include <array>

namespace kvo::eeprom {
namespace {

const auto PROTOCOL_TABLES = std::to_array<const EepromProtocolTable*>({
    &CONFIG_REGISTER_PROTOCOL,
    &SPI_PROTOCOL,
    &CONTROLLER_PROTOCOL,
    &MICROWIRE_PROTOCOL,
});

}  // namespace

const EepromProtocolTable* protocol_table(EepromProtocol protocol) {
  for (const EepromProtocolTable* table : PROTOCOL_TABLES) {
    if (table->protocol == protocol) return table;
  }
  return nullptr;
}

}  // namespace kvo::eeprom
