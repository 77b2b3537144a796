// Capture of the machine the program runs on as a machine file plus EEPROM images.
#include "machine_capture.h"

#include "exit_codes.h"

namespace kvo::app {

int run_capture(const std::string& dir, Console& console) {
  print(console, "ERROR: Capture into \"%s\" is not available yet\n", dir.c_str());
  return EXIT_COMMAND_LINE_ERROR;
}

}  // namespace kvo::app
