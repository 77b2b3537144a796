// SPDX-License-Identifier: MIT
// Whole-EEPROM transfer for byte-image chips: 16-bit values at even offsets.
#include "whole_eeprom.h"

#include <algorithm>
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

// Compares a value read back with the one written; true only when the write succeeded, the
// read too, and the value matches. A mismatch is one line.
bool read_back_matches(std::size_t offset, std::uint16_t wrote, bool written, bool read_back,
                       std::uint16_t read, ProgressMeter& progress, Console& console) {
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

// How the load writes: one 16-bit value per write, or on a link with page writes up to a page
// per write command (`page_bytes`, even), starting at EEPROM offsets that are multiples of it.
struct WritePlan {
  bool pages = false;
  std::size_t page_bytes = 2;
};

WritePlan plan_writes(DeviceHandle& handle, std::uint16_t page_size) {
  std::uint16_t page = 0;
  if (get_eeprom_page_size(&handle, page_size, &page) != STATUS_SUCCESS || page < 2) return {};
  return {true, page};
}

// The values read back from `first` on, `count` of them, and whether each read succeeded: on a
// link with page writes and pages of more than one value in one read command (the span lies
// inside one page), else one value at a time. A value that could not be read is all ones.
struct ValuesRead {
  std::vector<std::uint16_t> values;
  std::vector<bool> read;
};

ValuesRead read_values(DeviceHandle& handle, const WritePlan& plan, std::size_t first,
                       std::size_t count) {
  ValuesRead result{std::vector<std::uint16_t>(count, 0xFFFF), std::vector<bool>(count, false)};
  if (plan.pages && plan.page_bytes > 2) {
    std::vector<std::uint8_t> bytes(count * 2, 0xFF);
    const bool read = read_eeprom_page(&handle, static_cast<std::uint16_t>(first), bytes.data(),
                                       static_cast<std::uint32_t>(bytes.size())) == STATUS_SUCCESS;
    for (std::size_t i = 0; i < count; ++i) {
      result.values[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
      result.read[i] = read;
    }
    return result;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t value = 0;
    result.read[i] = read_value_16(handle, static_cast<std::uint16_t>(first + 2 * i), value);
    result.values[i] = value;
  }
  return result;
}

// One value of a page: its offset, what is to be there, and whether it is to be written.
struct PageValue {
  std::size_t offset;
  std::uint16_t value;
  bool to_write;
};

// Writes the consecutive values from `first` that are to be written as one write command; the
// part takes them only inside one page, so the command never goes past it. Returns the index
// after the run, and whether the command took all of it.
std::size_t write_run(DeviceHandle& handle, const WritePlan& plan,
                      const std::vector<PageValue>& page, std::size_t first, bool& written) {
  std::size_t end = first;
  while (end < page.size() && page[end].to_write &&
         (end == first || page[end].offset == page[end - 1].offset + 2)) {
    ++end;
  }
  if (!plan.pages) {
    written = write_eeprom_16(&handle, static_cast<std::uint16_t>(page[first].offset),
                              page[first].value) == STATUS_SUCCESS;
    return first + 1;
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = first; i < end; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(page[i].value));
    bytes.push_back(static_cast<std::uint8_t>(page[i].value >> 8));
  }
  std::uint32_t taken = 0;
  const StatusCode status =
      write_eeprom_page(&handle, static_cast<std::uint16_t>(page[first].offset), bytes.data(),
                        static_cast<std::uint32_t>(bytes.size()),
                        static_cast<std::uint16_t>(plan.page_bytes), &taken);
  written = status == STATUS_SUCCESS && taken == bytes.size();
  return end;
}

// Writes the page's values that are to be written, a run per command, then reads each back.
bool write_page_verified(DeviceHandle& handle, const WritePlan& plan,
                         const std::vector<PageValue>& page, ProgressMeter& progress,
                         Console& console) {
  std::vector<bool> written(page.size(), false);
  for (std::size_t i = 0; i < page.size();) {
    if (!page[i].to_write) {
      ++i;
      continue;
    }
    bool taken = false;
    const std::size_t end = write_run(handle, plan, page, i, taken);
    for (; i < end; ++i) written[i] = taken;
  }
  const auto to_write = [](const PageValue& v) { return v.to_write; };
  const auto first = std::find_if(page.begin(), page.end(), to_write);
  if (first == page.end()) return true;
  const auto last = std::find_if(page.rbegin(), page.rend(), to_write);
  const std::size_t from = first->offset;
  const ValuesRead back = read_values(handle, plan, from, (last->offset - from) / 2 + 1);
  bool all_verified = true;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (!page[i].to_write) continue;
    const std::size_t at = (page[i].offset - from) / 2;
    if (!read_back_matches(page[i].offset, page[i].value, written[i], back.read[at],
                           back.values[at], progress, console)) {
      all_verified = false;
    }
  }
  return all_verified;
}

// After the last write, every value once more; one line for each that changed since. A signal
// does not stop this pass: every value is written, and the load ends as it would without it.
bool read_back_all(DeviceHandle& handle, const WritePlan& plan,
                   const std::vector<std::uint16_t>& values, ProgressMeter& progress,
                   Console& console) {
  bool all_alike = true;
  const std::size_t per_read = plan.page_bytes / 2;
  for (std::size_t start = 0; start < values.size(); start += per_read) {
    const std::size_t count = std::min(per_read, values.size() - start);
    const ValuesRead back = read_values(handle, plan, start * 2, count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t index = start + i;
      if (back.read[i] && back.values[i] == values[index]) continue;
      progress.finish();
      print_value_error(console, index * 2, values[index], back.values[i]);
      all_alike = false;
    }
  }
  return all_alike;
}

}  // namespace

bool load_whole_eeprom(DeviceHandle& handle, const std::vector<std::uint8_t>& file, WriteMode mode,
                       std::uint16_t page_size, Console& console) {
  const std::size_t length = file.size();
  print(console, "Loading EEPROM data (%ld bytes) from file...\n", static_cast<long>(length));
  const WritePlan plan = plan_writes(handle, page_size);
  bool all_verified = true;
  std::vector<std::uint16_t> values;
  ProgressMeter progress(console, length);
  for (std::size_t start = 0; start < length; start += plan.page_bytes) {
    if (interrupted_at(start, progress, console)) return false;
    std::vector<PageValue> page;
    for (std::size_t offset = start; offset < start + plan.page_bytes && offset < length;
         offset += 2) {
      progress.at(offset);
      const LoadValue wanted = value_at(handle, file, offset, mode);
      if (!wanted.known) {
        progress.finish();
        print(console, "ERROR: Unable to read EEPROM (offset:%02X)\n",
              static_cast<unsigned>(offset));
        all_verified = false;
        continue;  // nothing is known to write there; the value stays as the EEPROM holds it
      }
      values.push_back(wanted.value);
      page.push_back({offset, wanted.value, !wanted.held});
      if (TransferReport* report = console.report(); report != nullptr && !wanted.held) {
        report->count_write();
      }
    }
    if (!write_page_verified(handle, plan, page, progress, console)) all_verified = false;
  }
  progress.finish();
  if (!make_writes_durable(console)) all_verified = false;
  if (all_verified && !read_back_all(handle, plan, values, progress, console)) {
    all_verified = false;
  }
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
  if (TransferReport* report = console.report()) report->bytes = byte_count;
  return true;
}

}  // namespace kvo::app
