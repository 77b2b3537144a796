// Register-image transfer: groups of 4 bytes moved as 32-bit EEPROM values.
#include "register_image.h"

#include <vector>

#include "durable_writes.h"
#include "image_file.h"
#include "interrupts.h"
#include "kvo_library.h"
#include "platform.h"
#include "progress_meter.h"

namespace kvo::app {
namespace {

constexpr char BACKSPACES[] = "\b\b\b";

double seconds_since(std::uint64_t start_us) {
  return static_cast<double>(platform::current_platform().now_us() - start_us) / 1e6;
}

// A value the changed-only load need not write: the EEPROM already holds it.
bool already_holds(DeviceHandle& handle, std::uint16_t offset, std::uint32_t value) {
  std::uint32_t held = 0;
  return read_value_32(handle, offset, held) && held == value;
}

// Writes the value and reads it back; true only when both succeeded and the value matches.
bool write_verified(DeviceHandle& handle, std::uint16_t offset, std::uint32_t wrote,
                    Console& console) {
  const bool written = write_eeprom_32(&handle, offset, wrote) == STATUS_SUCCESS;
  std::uint32_t read = 0;
  const bool read_back = read_value_32(handle, offset, read);
  if (written && read_back && read == wrote) return true;
  print(console, "ERROR: EEPROM offset:%02X  wrote:%08lX  read:%08lX\n",
        static_cast<unsigned>(offset), static_cast<unsigned long>(wrote),
        static_cast<unsigned long>(read));
  return false;
}

// Writes and verifies every value; false after the first value that does not verify, or
// when a signal stops the load between two values.
bool write_and_verify(DeviceHandle& handle, const std::vector<std::uint8_t>& file,
                      unsigned value_width, WriteMode mode, Console& console) {
  const std::size_t length = file.size();
  for (std::size_t offset = 0; offset < length; offset += 4) {
    if (take_interrupt()) {
      print(console, "ERROR: Interrupted at offset:%02X\n", static_cast<unsigned>(offset));
      return false;
    }
    if (offset % PROGRESS_INTERVAL == 0) {
      print(console, "%02ld%%%s", static_cast<long>(offset * 100 / length), BACKSPACES);
    }
    const std::uint32_t wrote = file_value_32(file, offset, value_width);
    const auto eeprom_offset = static_cast<std::uint16_t>(offset);
    if (mode == WriteMode::changed_only && already_holds(handle, eeprom_offset, wrote)) continue;
    if (!write_verified(handle, eeprom_offset, wrote, console)) return false;
  }
  if (!make_writes_durable(console)) return false;
  print(console, "Ok \n");
  return true;
}

bool update_crc(DeviceHandle& handle, Console& console) {
  print(console, "Calculate & update CRC....");
  std::uint32_t crc = 0;
  if (update_eeprom_crc(&handle, &crc, 1) != STATUS_SUCCESS) {
    print(console, "failed\nERROR: Unable to update the EEPROM CRC\n");
    return false;
  }
  if (!make_writes_durable(console, "failed\n")) return false;
  print(console, "Ok (CRC=%08lX)\n", static_cast<unsigned long>(crc));
  return true;
}

}  // namespace

bool load_register_image(DeviceHandle& handle, const std::string& file_name,
                         std::uint16_t image_size, unsigned value_width, bool has_crc,
                         WriteMode mode, Console& console) {
  const std::uint64_t start_us = platform::current_platform().now_us();
  auto file = read_file_to_load(file_name, console);
  if (!file) return false;
  const long length = static_cast<long>(file->size());
  if (image_size > length) {
    print(console, "WARNING: File (%ld bytes) is less than required size (%d bytes)\n", length,
          static_cast<int>(image_size));
  }
  print(console, "Load EEPROM file..........");
  print(console, "Ok (%ld bytes)\n", length);
  print(console, "Writing data to EEPROM....");
  bool result = write_and_verify(handle, *file, value_width, mode, console);
  if (result && has_crc) result = update_crc(handle, console);
  print(console, " -- Complete (%.2f sec) --\n", seconds_since(start_us));
  return result;
}

bool save_register_image(DeviceHandle& handle, const std::string& file_name,
                         std::uint16_t byte_count, unsigned value_width, bool has_crc,
                         Console& console) {
  AtomicFile out(file_name);
  if (!create_save_file(out, console)) return false;
  const std::uint32_t count = byte_count + (has_crc ? 4u : 0u);
  print(console, "Writing EEPROM data to file \"%s\".....", file_name.c_str());
  std::vector<std::uint8_t> bytes((count + 3) & ~3u);
  ProgressMeter progress(console, count);
  for (std::uint32_t offset = 0; offset < count; offset += 4) {
    if (take_interrupt()) {
      progress.finish();
      print(console, "failed\nERROR: Interrupted at offset:%02X\n", offset);
      return false;
    }
    progress.at(offset);
    std::uint32_t value = 0;
    if (!read_value_32(handle, static_cast<std::uint16_t>(offset), value)) {
      progress.finish();
      print(console, "failed\nERROR: Unable to read EEPROM (offset:%02X)\n", offset);
      return false;
    }
    group_from_value(value, value_width, &bytes[offset]);
  }
  progress.finish();
  if (!finish_save_file(out, bytes.data(), count, console, "failed\n")) return false;
  print(console, "Ok (%ld bytes)\n", static_cast<long>(count));
  return true;
}

}  // namespace kvo::app
