// Rows of the configuration, register and reset messages.
#include "message_table.h"

namespace kvo::service {

void add_hardware_messages(MessageTable& table) { (void)table; }

}  // namespace kvo::service
