// The choice of transfer procedure for the opened chip.
#include "eeprom_operation.h"

#include "eeprom_layout.h"
#include "kvo_library.h"
#include "register_image.h"
#include "whole_eeprom.h"

namespace kvo::app {

bool extra_byte_count_fits(DeviceHandle& handle, const ProgramOptions& options, Console& console) {
  if (options.operation != OPERATION_SAVE) return true;
  std::uint32_t chip_type = 0;
  std::uint8_t chip_revision = 0;
  (void)get_chip_type(&handle, &chip_type, &chip_revision);
  const auto layout = eeprom_layout(chip_type, chip_revision);
  if (!layout || layout->procedure != TransferProcedure::register_image) return true;
  if (register_save_fits(layout->image_size, options.extra_byte_count)) return true;
  print(console,
        "ERROR: Invalid extra byte count: %u bytes after the %u-byte KVO portion exceed the %u "
        "bytes a save can hold\n",
        static_cast<unsigned>(options.extra_byte_count), static_cast<unsigned>(layout->image_size),
        static_cast<unsigned>(MAX_REGISTER_SAVE_COUNT));
  return false;
}

bool run_eeprom_operation(DeviceHandle& handle, const ProgramOptions& options, Console& console) {
  std::uint32_t chip_type = 0;
  std::uint8_t chip_revision = 0;
  (void)get_chip_type(&handle, &chip_type, &chip_revision);
  if (chip_type == 0) {
    print(console, "ERROR: Only KVO devices are supported\n");
    return false;
  }
  const auto layout = eeprom_layout(chip_type, chip_revision);
  if (!layout) {
    print(console, "** %lX EEPROM read/write from/to a file not implemented yet\n",
          static_cast<unsigned long>(chip_type));
    return false;
  }
  const bool load = options.operation == OPERATION_LOAD;
  if (layout->procedure == TransferProcedure::whole_eeprom) {
    return load ? load_whole_eeprom(handle, options.file_name, console)
                : save_whole_eeprom(handle, options.file_name, 0, console);
  }
  if (load) {
    return load_register_image(handle, options.file_name, layout->image_size, layout->value_width,
                               layout->has_crc, console);
  }
  return save_register_image(handle, options.file_name,
                             register_save_count(layout->image_size, options.extra_byte_count),
                             layout->value_width, layout->has_crc, console);
}

}  // namespace kvo::app
