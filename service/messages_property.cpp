// Rows of the property and find messages.
#include "message_table.h"

namespace kvo::service {

void add_property_messages(MessageTable& table) { (void)table; }

}  // namespace kvo::service
