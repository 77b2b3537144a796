// The dispatcher's table of message handlers; each layer's rows are added in one file.
#pragma once

#include <array>

#include "service_request.h"

namespace kvo::service {

using MessageHandler = void (*)(ServiceRequest& request);
using MessageTable = std::array<MessageHandler, MSG_LAST + 1>;

// Rows of the property and find messages (2-4, 6-9, 23, 24).
void add_property_messages(MessageTable& table);
// Rows of the configuration, register and reset messages (5, 10-17).
void add_hardware_messages(MessageTable& table);
// Rows of the EEPROM messages (29-37).
void add_eeprom_messages(MessageTable& table);

}  // namespace kvo::service
