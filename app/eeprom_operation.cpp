// The chip EEPROM layout table and the choice of transfer procedure.
#include "eeprom_operation.h"

namespace kvo::app {

bool run_eeprom_operation(DeviceHandle& handle, const ProgramOptions& options,
                          Console& console) {
  (void)handle;
  (void)options;
  (void)console;
  return false;
}

}  // namespace kvo::app
