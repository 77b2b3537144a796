// SPDX-License-Identifier: MIT
// The program's exit codes, which batch files test.
#pragma once

namespace kvo::app {

enum ExitCode : int {
  EXIT_OK = 0,       // EEPROM operation ok (also help, cancel)
  EXIT_NOT_DOS = 1,  // the variable OS is defined
  EXIT_COMMAND_LINE_ERROR = 2,
  EXIT_INVALID_SELECTION = 3,
  EXIT_OPEN_ERROR = 4,
  EXIT_EEPROM_FAILED = 5,
  EXIT_EEPROM_NOT_PRESENT = 6,
  EXIT_EEPROM_DIFFERS = 7,  // --verify read the whole file: the EEPROM holds other values
};

}  // namespace kvo::app
