// Whole-EEPROM transfer for byte-image chips: 16-bit values at even offsets.
#include "whole_eeprom.h"

#include <vector>

#include "device_presence.h"
#include "durable_writes.h"
#include "image_file.h"
#include "interrupts.h"
#include "kvo_library.h"
#include "progress_meter.h"

namespace kvo::app {
namespace {

// The header reads keep the value a failed read delivers (0xFFFF, so a length of 0xFF).
std::uint16_t header_length_at(DeviceHandle& handle, std::uint16_t offset) {
  std::uint16_t value = 0xFFFF;
  (void)read_eeprom_16(&handle, offset, &value);
  return value;
}

std::uint32_t size_from_header(DeviceHandle& handle) {
  return header_image_size(
      [&handle](std::uint16_t offset) { return header_length_at(handle, offset); });
}

void print_value_error(Console& console, std::size_t offset, std::uint16_t wrote,
                       std::uint16_t read) {
  print(console, "ERROR: Unable to write to EEPROM (offset:%02X  wrote:%04X  read:%04X)\n",
        static_cast<unsigned>(offset), wrote, read);
}

// Writes the value and reads it back; true only when both succeeded and the value matches.
bool write_verified(DeviceHandle& handle, std::uint16_t offset, std::uint16_t wrote,
                    ProgressMeter& progress, Console& console) {
  const bool written = write_eeprom_16(&handle, offset, wrote) == STATUS_SUCCESS;
  std::uint16_t read = 0;
  const bool read_back = read_value_16(handle, offset, read);
  if (written && read_back && read == wrote) return true;
  progress.finish();
  print_value_error(console, offset, wrote, read);
  return false;
}

bool interrupted_at(std::size_t offset, ProgressMeter& progress, Console& console) {
  if (!take_interrupt()) return false;
  progress.finish();
  print(console, "ERROR: Interrupted at offset:%02X\n", static_cast<unsigned>(offset));
  return true;
}

// What one value of the load is to be.
struct LoadValue {
  bool known = true;  // false: the EEPROM byte past the file's end could not be read
  bool held = false;  // the EEPROM holds it already (changed-only: nothing to write)
  std::uint16_t value = 0;
};

// The value the load leaves at offset. The last value of an odd-length file keeps the EEPROM's
// byte past the end, so it is read first; so is every value of a changed-only load.
LoadValue value_at(DeviceHandle& handle, const std::vector<std::uint8_t>& file, std::size_t offset,
                   WriteMode mode) {
  const bool partial = !file_covers(file, offset, 2);
  if (!partial && mode == WriteMode::every_value) return {true, false, file_value_16(file, offset)};
  std::uint16_t current = 0;
  if (!read_value_16(handle, static_cast<std::uint16_t>(offset), current)) {
    if (partial) return {false, false, 0};
    return {true, false, file_value_16(file, offset)};  // unread: written like any change
  }
  const std::uint16_t value = file_value_16_over(file, offset, current);
  return {true, mode == WriteMode::changed_only && value == current, value};
}

// After the last write, every value once more; one line for each that changed since. A signal
// does not stop this pass: every value is written, and the load ends as it would without it.
bool read_back_all(DeviceHandle& handle, const std::vector<std::uint16_t>& values,
                   ProgressMeter& progress, Console& console) {
  bool all_alike = true;
  for (std::size_t index = 0; index < values.size(); ++index) {
    const std::size_t offset = index * 2;
    std::uint16_t read = 0;
    if (read_value_16(handle, static_cast<std::uint16_t>(offset), read) && read == values[index]) {
      continue;
    }
    progress.finish();
    print_value_error(console, offset, values[index], read);
    all_alike = false;
  }
  return all_alike;
}

}  // namespace

bool load_whole_eeprom(DeviceHandle& handle, const std::vector<std::uint8_t>& file, WriteMode mode,
                       Console& console) {
  const std::size_t length = file.size();
  print(console, "Loading EEPROM data (%ld bytes) from file...\n", static_cast<long>(length));
  bool all_verified = true;
  std::vector<std::uint16_t> values;
  ProgressMeter progress(console, length);
  for (std::size_t offset = 0; offset < length; offset += 2) {
    if (interrupted_at(offset, progress, console)) return false;
    progress.at(offset);
    const LoadValue wanted = value_at(handle, file, offset, mode);
    if (!wanted.known) {
      progress.finish();
      print(console, "ERROR: Unable to read EEPROM (offset:%02X)\n", static_cast<unsigned>(offset));
      all_verified = false;
      continue;  // nothing is known to write there; the value stays as the EEPROM holds it
    }
    values.push_back(wanted.value);
    if (wanted.held) continue;
    if (!write_verified(handle, static_cast<std::uint16_t>(offset), wanted.value, progress,
                        console)) {
      all_verified = false;
    }
  }
  progress.finish();
  if (!make_writes_durable(console)) all_verified = false;
  if (all_verified && !read_back_all(handle, values, progress, console)) all_verified = false;
  print(console, "...Done\n\n");
  return all_verified;
}

bool save_whole_eeprom(DeviceHandle& handle, const std::string& file_name, std::uint32_t byte_count,
                       Console& console) {
  if (byte_count == 0) byte_count = size_from_header(handle);
  std::vector<std::uint8_t> image(byte_count + 1);
  ProgressMeter progress(console, byte_count);
  for (std::uint32_t offset = 0; offset < byte_count; offset += 2) {
    if (take_interrupt()) {
      progress.finish();
      print(console, "ERROR: Interrupted at offset:%02X\n", offset);
      return false;
    }
    progress.at(offset);
    std::uint16_t value = 0;
    if (!read_value_16(handle, static_cast<std::uint16_t>(offset), value)) {
      progress.finish();
      print(console, "ERROR: Unable to read EEPROM (offset:%02X)\n", offset);
      (void)device_still_present(handle, console);  // and why, when the chip was pulled out
      return false;
    }
    image[offset] = static_cast<std::uint8_t>(value);
    image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  progress.finish();
  if (!device_still_present(handle, console)) return false;
  print(console, "Writing EEPROM data (%ld bytes) to file \"%s\"...\n",
        static_cast<long>(byte_count), file_name.c_str());
  AtomicFile out(file_name);
  if (!create_save_file(out, console)) return false;
  if (!finish_save_file(out, image.data(), byte_count, console)) return false;
  print(console, "...Done\n\n");
  return true;
}

}  // namespace kvo::app
