// SPDX-License-Identifier: MIT
// The choice of transfer procedure for the opened chip, and the steps around a load.
#include "eeprom_operation.h"

#include "eeprom_layout.h"
#include "eeprom_verify.h"
#include "file_fit.h"
#include "image_file.h"
#include "kvo_library.h"
#include "register_image.h"
#include "whole_eeprom.h"

namespace kvo::app {
namespace {

bool save(DeviceHandle& handle, const EepromLayout& layout, const std::string& file_name,
          std::uint16_t extra_byte_count, Console& console) {
  if (layout.procedure == TransferProcedure::whole_eeprom) {
    return save_whole_eeprom(handle, file_name, 0, console);
  }
  return save_register_image(handle, file_name,
                             register_save_count(layout.image_size, extra_byte_count),
                             layout.value_width, layout.has_crc, console);
}

// --page-size names the bytes of one write command: a chip whose EEPROM link takes no page
// writes has no use for it.
void warn_of_unused_page_size(DeviceHandle& handle, std::uint16_t page_size, Console& console) {
  std::uint16_t page = 0;
  if (page_size == 0 || get_eeprom_page_size(&handle, page_size, &page) != STATUS_UNSUPPORTED) {
    return;
  }
  print(console, "WARNING: --page-size is ignored: the EEPROM of this chip takes no page writes\n");
}

// The file is read and measured before anything else: a file the chip cannot hold is
// refused before the backup and before the first write.
bool load(DeviceHandle& handle, ChipType chip_type, const EepromLayout& layout,
          const ProgramOptions& options, Console& console) {
  const auto file = read_file_to_load(options.file_name, console, catalogue_reach(handle));
  if (!file || !file_fits_eeprom(handle, chip_type, file->size(), console)) return false;
  warn_of_unused_page_size(handle, options.page_size, console);
  if (!options.backup_file.empty() &&
      !save(handle, layout, options.backup_file, options.extra_byte_count, console)) {
    print(console, "ERROR: Backup into \"%s\" failed; nothing was written to the EEPROM\n",
          options.backup_file.c_str());
    return false;
  }
  if (TransferReport* report = console.report()) {
    if (!options.backup_file.empty()) report->backup = options.backup_file;
    report->bytes = file->size();  // the backup's figure gives way to the load's own
    report->changed = 0;
  }
  const WriteMode mode = options.changed_only ? WriteMode::changed_only : WriteMode::every_value;
  if (layout.procedure == TransferProcedure::whole_eeprom) {
    return load_whole_eeprom(handle, *file, mode, options.page_size, console);
  }
  return load_register_image(handle, *file, layout.image_size, layout.value_width, layout.has_crc,
                             mode, console);
}

TransferOutcome verify(DeviceHandle& handle, const EepromLayout& layout,
                       const std::string& file_name, Console& console) {
  if (layout.procedure == TransferProcedure::whole_eeprom) {
    return verify_whole_eeprom(handle, file_name, console);
  }
  return verify_register_image(handle, file_name, layout.image_size, layout.value_width,
                               layout.has_crc, console);
}

// A save, or a load that saves its backup first: the runs that -n shapes.
bool saves_a_file(const ProgramOptions& options) {
  switch (options.operation) {
    case Operation::save:
      return true;
    case Operation::load:
    case Operation::verify:
    case Operation::none:
    case Operation::list:
    case Operation::capture:
      return !options.backup_file.empty();
  }
  return false;
}

}  // namespace

bool extra_byte_count_fits(DeviceHandle& handle, const ProgramOptions& options, Console& console) {
  if (!saves_a_file(options)) return true;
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

bool transfer_refused(DeviceHandle& handle, Console& console) {
  std::uint32_t chip_type = 0;
  std::uint8_t chip_revision = 0;
  (void)get_chip_type(&handle, &chip_type, &chip_revision);
  if (chip_type == 0) {
    print(console, "ERROR: Only KVO devices are supported\n");
    return true;
  }
  if (!eeprom_layout(chip_type, chip_revision)) {
    print(console, "** %lX EEPROM read/write from/to a file not implemented yet\n",
          static_cast<unsigned long>(chip_type));
    return true;
  }
  return false;
}

TransferOutcome run_eeprom_operation(DeviceHandle& handle, const ProgramOptions& options,
                                     Console& console) {
  const auto outcome = [](bool done) {
    return done ? TransferOutcome::ok : TransferOutcome::failed;
  };
  if (transfer_refused(handle, console)) return TransferOutcome::failed;
  std::uint32_t chip_type = 0;
  std::uint8_t chip_revision = 0;
  (void)get_chip_type(&handle, &chip_type, &chip_revision);
  const auto layout = eeprom_layout(chip_type, chip_revision);
  if (!layout) return TransferOutcome::failed;
  switch (options.operation) {
    case Operation::load:
      return outcome(load(handle, chip_type, *layout, options, console));
    case Operation::verify:
      return verify(handle, *layout, options.file_name, console);
    case Operation::save:
      return outcome(save(handle, *layout, options.file_name, options.extra_byte_count, console));
    case Operation::none:
    case Operation::list:
    case Operation::capture:
      break;  // these never reach a device
  }
  return TransferOutcome::failed;
}

}  // namespace kvo::app
