// Rows of the EEPROM messages.
#include "message_table.h"

namespace kvo::service {

void add_eeprom_messages(MessageTable& table) { (void)table; }

}  // namespace kvo::service
