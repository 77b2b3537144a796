// SPDX-License-Identifier: MIT
// The protocol table of a catalogue protocol value, among those the protocol files define.
#include "eeprom_protocol.h"

namespace kvo::eeprom {

const EepromProtocolTable* protocol_table(EepromProtocol protocol) {
  for (const EepromProtocolTable* table : protocol_tables()) {
    if (table->protocol == protocol) return table;
  }
  return nullptr;
}

}  // namespace kvo::eeprom
