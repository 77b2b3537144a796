// Whole-EEPROM transfer for byte-image chips: 16-bit values at even offsets.
#include "whole_eeprom.h"

#include <vector>

#include "durable_writes.h"
#include "image_file.h"
#include "interrupts.h"
#include "kvo_library.h"
#include "progress_meter.h"

namespace kvo::app {
namespace {

constexpr std::uint16_t FIRST_LENGTH_OFFSET = 2;  // low byte: length A of the first block
constexpr std::uint32_t HEADER_EXTRA_BYTES = 6;   // two length words and the leading word

// The header reads keep the value a failed read delivers (0xFFFF, so a length of 0xFF).
std::uint8_t header_length_at(DeviceHandle& handle, std::uint16_t offset) {
  std::uint16_t value = 0xFFFF;
  (void)read_eeprom_16(&handle, offset, &value);
  return static_cast<std::uint8_t>(value);
}

std::uint32_t size_from_header(DeviceHandle& handle) {
  const std::uint8_t a = header_length_at(handle, FIRST_LENGTH_OFFSET);
  const std::uint8_t b = header_length_at(handle, static_cast<std::uint16_t>(a + 4));
  return a + b + HEADER_EXTRA_BYTES;
}

// Writes the value and reads it back; true only when both succeeded and the value matches.
bool write_verified(DeviceHandle& handle, std::uint16_t offset, std::uint16_t wrote,
                    ProgressMeter& progress, Console& console) {
  const bool written = write_eeprom_16(&handle, offset, wrote) == STATUS_SUCCESS;
  std::uint16_t read = 0;
  const bool read_back = read_value_16(handle, offset, read);
  if (written && read_back && read == wrote) return true;
  progress.finish();
  print(console, "ERROR: Unable to write to EEPROM (offset:%02X  wrote:%04X  read:%04X)\n",
        static_cast<unsigned>(offset), wrote, read);
  return false;
}

// A value the changed-only load need not write: the EEPROM already holds it.
bool already_holds(DeviceHandle& handle, std::uint16_t offset, std::uint16_t value) {
  std::uint16_t held = 0;
  return read_value_16(handle, offset, held) && held == value;
}

}  // namespace

bool load_whole_eeprom(DeviceHandle& handle, const std::string& file_name, WriteMode mode,
                       Console& console) {
  auto file = read_file_to_load(file_name, console);
  if (!file) return false;
  const std::size_t length = file->size();
  print(console, "Loading EEPROM data (%ld bytes) from file...\n", static_cast<long>(length));
  bool all_verified = true;
  ProgressMeter progress(console, length);
  for (std::size_t offset = 0; offset < length; offset += 2) {
    if (take_interrupt()) {
      progress.finish();
      print(console, "ERROR: Interrupted at offset:%02X\n", static_cast<unsigned>(offset));
      return false;
    }
    progress.at(offset);
    const std::uint16_t wrote = file_value_16(*file, offset);
    const auto eeprom_offset = static_cast<std::uint16_t>(offset);
    if (mode == WriteMode::changed_only && already_holds(handle, eeprom_offset, wrote)) continue;
    if (!write_verified(handle, eeprom_offset, wrote, progress, console)) all_verified = false;
  }
  progress.finish();
  if (!make_writes_durable(console)) all_verified = false;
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
      return false;
    }
    image[offset] = static_cast<std::uint8_t>(value);
    image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  progress.finish();
  print(console, "Writing EEPROM data (%ld bytes) to file \"%s\"...\n",
        static_cast<long>(byte_count), file_name.c_str());
  AtomicFile out(file_name);
  if (!create_save_file(out, console)) return false;
  if (!finish_save_file(out, image.data(), byte_count, console)) return false;
  print(console, "...Done\n\n");
  return true;
}

}  // namespace kvo::app
