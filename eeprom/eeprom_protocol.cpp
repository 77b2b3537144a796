// SPDX-License-Identifier: MIT
// The list of protocol tables, one for each protocol value of the catalogue. A protocol is one
// file that defines its table, and its line here.
#include "eeprom_protocol.h"

#include <array>

namespace kvo::eeprom {

extern const EepromProtocolTable CONFIG_REGISTER_PROTOCOL;
extern const EepromProtocolTable SPI_PROTOCOL;
extern const EepromProtocolTable CONTROLLER_PROTOCOL;
extern const EepromProtocolTable MICROWIRE_PROTOCOL;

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
