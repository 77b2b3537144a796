// SPDX-License-Identifier: MIT
// Register-image transfer: groups of 4 bytes moved as 32-bit EEPROM values.
#include "register_image.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "device_presence.h"
#include "durable_writes.h"
#include "eeprom_failure.h"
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

void print_value_error(Console& console, std::size_t offset, std::uint32_t wrote,
                       std::uint32_t read) {
  print(console, "ERROR: EEPROM offset:%02X  wrote:%08lX  read:%08lX\n",
        static_cast<unsigned>(offset), static_cast<unsigned long>(wrote),
        static_cast<unsigned long>(read));
}

// Writes the value and reads it back; true only when both succeeded and the value matches.
// A part that did not answer is said so, with why.
bool write_verified(DeviceHandle& handle, std::uint16_t offset, std::uint32_t wrote,
                    Console& console) {
  const StatusCode written = write_eeprom_32(&handle, offset, wrote);
  std::uint32_t read = 0xFFFFFFFF;
  const StatusCode read_back =
      did_not_answer(written) ? written : read_eeprom_32(&handle, offset, &read);
  if (did_not_answer(read_back)) {
    print_no_answer(handle, offset, console);
    return false;
  }
  if (written == STATUS_SUCCESS && read_back == STATUS_SUCCESS && read == wrote) return true;
  print_value_error(console, offset, wrote, read_back == STATUS_SUCCESS ? read : 0xFFFFFFFF);
  return false;
}

// Where the load stands before a value: false, after its line, when a signal stops it here.
bool interrupted_at(std::size_t offset, Console& console) {
  if (!take_interrupt()) return false;
  print(console, "ERROR: Interrupted at offset:%02X\n", static_cast<unsigned>(offset));
  return true;
}

// The values of one load: what each group of the file makes of the EEPROM, in file order.
class LoadValues {
 public:
  LoadValues(const std::vector<std::uint8_t>& file, unsigned value_width)
      : file_(file), width_(value_width) {}

  // The value the load leaves at offset. A group the file ends inside keeps the EEPROM's bytes
  // past the end, so it is read first; so is every value of a changed-only load. `held` says
  // whether the EEPROM holds it already; nothing when the read a partial group needs failed.
  std::optional<std::uint32_t> value_at(DeviceHandle& handle, std::size_t offset, WriteMode mode,
                                        bool& held) {
    held = false;
    const bool partial = !file_covers(file_, offset, 4);
    if (!partial && mode == WriteMode::every_value) {
      return keep(file_value_32(file_, offset, width_));
    }
    std::uint32_t current = 0xFFFFFFFF;
    read_ = read_eeprom_32(&handle, static_cast<std::uint16_t>(offset), &current);
    if (read_ != STATUS_SUCCESS) {
      if (partial || did_not_answer(read_)) return std::nullopt;
      return keep(file_value_32(file_, offset, width_));  // unread: written like any change
    }
    const std::uint32_t value = file_value_32_over(file_, offset, width_, current);
    held = mode == WriteMode::changed_only && value == current;
    return keep(value);
  }

  [[nodiscard]] const std::vector<std::uint32_t>& values() const { return values_; }
  // The status of the last read value_at made.
  [[nodiscard]] StatusCode last_read() const { return read_; }
  // The CRC step stores the CRC over the file's own CRC dword, if the file reaches it.
  void replace(std::size_t offset, std::uint32_t value) {
    if (offset / 4 < values_.size()) values_[offset / 4] = value;
  }

 private:
  std::uint32_t keep(std::uint32_t value) {
    values_.push_back(value);
    return value;
  }

  const std::vector<std::uint8_t>& file_;
  unsigned width_;
  std::vector<std::uint32_t> values_;
  StatusCode read_ = STATUS_SUCCESS;
};

// Writes and verifies every value; false after the first value that does not verify, or
// when a signal stops the load between two values.
bool write_and_verify(DeviceHandle& handle, LoadValues& values, std::size_t length, WriteMode mode,
                      Console& console) {
  for (std::size_t offset = 0; offset < length; offset += 4) {
    if (interrupted_at(offset, console)) return false;
    if (offset % PROGRESS_INTERVAL == 0) {
      print(console, "%02ld%%%s", static_cast<long>(offset * 100 / length), BACKSPACES);
    }
    bool held = false;
    const std::optional<std::uint32_t> wrote = values.value_at(handle, offset, mode, held);
    if (!wrote) {
      print_read_failure(handle, values.last_read(), offset, console);
      return false;
    }
    if (held) continue;
    if (TransferReport* report = console.report()) report->count_write();
    if (!write_verified(handle, static_cast<std::uint16_t>(offset), *wrote, console)) return false;
  }
  if (!make_writes_durable(console)) return false;
  print(console, "Ok \n");
  return true;
}

// Stores the CRC and reads it back where it landed: a CRC the EEPROM did not take is an
// error like any value's.
bool update_crc(DeviceHandle& handle, std::uint16_t crc_offset, std::uint32_t& crc,
                Console& console) {
  print(console, "Calculate & update CRC....");
  crc = 0;
  const StatusCode updated = update_eeprom_crc(&handle, &crc, 1);
  if (updated != STATUS_SUCCESS) {
    const std::string cause = did_not_answer(updated) ? no_answer_cause(handle) : "";
    print(console, "failed\nERROR: Unable to update the EEPROM CRC%s%s%s\n",
          did_not_answer(updated) ? ": the EEPROM did not answer" : "", cause.empty() ? "" : " (",
          cause.empty() ? "" : (cause + ")").c_str());
    return false;
  }
  if (!make_writes_durable(console, "failed\n")) return false;
  std::uint32_t stored = 0xFFFFFFFF;
  const StatusCode read = read_eeprom_32(&handle, crc_offset, &stored);
  if (did_not_answer(read)) {
    print_no_answer(handle, crc_offset, console, "failed\n");
    return false;
  }
  if (read != STATUS_SUCCESS || stored != crc) {
    print(console, "failed\n");
    print_value_error(console, crc_offset, crc, read == STATUS_SUCCESS ? stored : 0xFFFFFFFF);
    return false;
  }
  print(console, "Ok (CRC=%08lX)\n", static_cast<unsigned long>(crc));
  return true;
}

// After the last write, every value once more: a later write that landed over an earlier
// value (a part smaller than the image wraps) shows here. A signal does not stop this pass:
// every value is written, and the load ends as it would without it.
bool read_back_all(DeviceHandle& handle, const std::vector<std::uint32_t>& values,
                   Console& console) {
  for (std::size_t index = 0; index < values.size(); ++index) {
    const std::size_t offset = index * 4;
    std::uint32_t read = 0xFFFFFFFF;
    const StatusCode status = read_eeprom_32(&handle, static_cast<std::uint16_t>(offset), &read);
    if (status == STATUS_SUCCESS && read == values[index]) continue;
    if (did_not_answer(status)) {
      print_no_answer(handle, offset, console);
    } else {
      print_value_error(console, offset, values[index],
                        status == STATUS_SUCCESS ? read : 0xFFFFFFFF);
    }
    return false;
  }
  return true;
}

}  // namespace

bool load_register_image(DeviceHandle& handle, const std::vector<std::uint8_t>& file,
                         std::uint16_t image_size, unsigned value_width, bool has_crc,
                         WriteMode mode, Console& console) {
  const std::uint64_t start_us = platform::current_platform().now_us();
  const long length = static_cast<long>(file.size());
  if (image_size > length) {
    print(console, "WARNING: File (%ld bytes) is less than required size (%d bytes)\n", length,
          static_cast<int>(image_size));
  }
  print(console, "Load EEPROM file..........");
  print(console, "Ok (%ld bytes)\n", length);
  print(console, "Writing data to EEPROM....");
  LoadValues values(file, value_width);
  bool result = write_and_verify(handle, values, file.size(), mode, console);
  if (result && has_crc) {
    std::uint32_t crc = 0;
    result = update_crc(handle, image_size, crc, console);
    values.replace(image_size, crc);
  }
  if (result) result = read_back_all(handle, values.values(), console);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", seconds_since(start_us));
  print(console, " -- Complete (%s sec) --\n", seconds);
  if (TransferReport* report = console.report()) report->seconds = seconds;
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
    std::uint32_t value = 0xFFFFFFFF;
    const StatusCode read = read_eeprom_32(&handle, static_cast<std::uint16_t>(offset), &value);
    if (read != STATUS_SUCCESS) {
      progress.finish();
      print_read_failure(handle, read, offset, console, "failed\n");
      (void)device_still_present(handle, console);  // and why, when the chip was pulled out
      return false;
    }
    group_from_value(value, value_width, &bytes[offset]);
  }
  progress.finish();
  if (!device_still_present(handle, console, "failed\n")) return false;
  if (!finish_save_file(out, bytes.data(), count, console, "failed\n")) return false;
  print(console, "Ok (%ld bytes)\n", static_cast<long>(count));
  if (TransferReport* report = console.report()) report->bytes = count;
  return true;
}

}  // namespace kvo::app
