// Handlers of the EEPROM messages, routed by chip type to the four protocols.
#include "eeprom_handlers.h"
