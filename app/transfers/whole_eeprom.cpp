// SPDX-License-Identifier: MIT
// Whole-EEPROM transfer for byte-image chips: 16-bit values at even offsets.
#include "whole_eeprom.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "device_presence.h"
#include "durable_writes.h"
#include "eeprom_failure.h"
#include "file_fit.h"
#include "image_file.h"
#include "kvo_library.h"
#include "progress_meter.h"

namespace kvo::app {
namespace {

// The line of a value that did not verify. The first one of a load also names a block
// protection the part reports, since that is why its writes are refused.
class ValueErrors {
 public:
  ValueErrors(DeviceHandle& handle, Console& console) : handle_(handle), console_(console) {}

  void print_error(std::size_t offset, std::uint16_t wrote, std::uint16_t read) {
    const std::string cause = first_ ? write_refusal_cause(handle_) : std::string();
    first_ = false;
    print(console_, "ERROR: Unable to write to EEPROM (offset:%02X  wrote:%04X  read:%04X)%s\n",
          static_cast<unsigned>(offset), wrote, read, cause.c_str());
  }

 private:
  DeviceHandle& handle_;
  Console& console_;
  bool first_ = true;
};

// What one value of the load is to be.
struct LoadValue {
  StatusCode read = STATUS_SUCCESS;  // of the read a partial or changed-only value needs
  bool known = true;                 // false: the EEPROM byte past the file's end could not be read
  bool held = false;                 // the EEPROM holds it already (changed-only: nothing to write)
  std::uint16_t value = 0;
};

// The value the load leaves at offset. The last value of an odd-length file keeps the EEPROM's
// byte past the end, so it is read first; so is every value of a changed-only load.
LoadValue value_at(DeviceHandle& handle, const std::vector<std::uint8_t>& file, std::size_t offset,
                   WriteMode mode) {
  const bool partial = !file_covers(file, offset, 2);
  if (!partial && mode == WriteMode::every_value)
    return {STATUS_SUCCESS, true, false, file_value_16(file, offset)};
  std::uint16_t current = 0xFFFF;
  const StatusCode read = read_eeprom_16(&handle, static_cast<std::uint16_t>(offset), &current);
  if (read != STATUS_SUCCESS) {
    if (partial || did_not_answer(read)) return {read, false, false, 0};
    return {read, true, false, file_value_16(file, offset)};  // unread: written like any change
  }
  const std::uint16_t value = file_value_16_over(file, offset, current);
  return {read, true, mode == WriteMode::changed_only && value == current, value};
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

// One value of a page: its offset, what is to be there, and whether it is to be written.
struct PageValue {
  std::size_t offset;
  std::uint16_t value;
  bool to_write;
};

// How a step of the load ended: every value verified, some did not, or the transfer ends
// here (the EEPROM did not answer, or takes another address width; its line is printed).
enum class Step { verified, differs, ended };

// The values from `first` on, `count` of them, in one read command (they lie inside one page).
// A value that could not be read is all ones.
StatusCode read_page_values(DeviceHandle& handle, std::size_t first,
                            std::vector<std::uint16_t>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 2, 0xFF);
  const StatusCode status =
      read_eeprom_page(&handle, static_cast<std::uint16_t>(first), bytes.data(),
                       static_cast<std::uint32_t>(bytes.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return status;
}

// Writes the consecutive values from `first` that are to be written as one write command; the
// part takes them only inside one page, so the command never goes past it. Returns the index
// after the run; `status` is the command's, STATUS_FAILED also when it took less than all.
std::size_t write_run(DeviceHandle& handle, const WritePlan& plan,
                      const std::vector<PageValue>& page, std::size_t first, StatusCode& status) {
  std::size_t end = first;
  while (end < page.size() && page[end].to_write &&
         (end == first || page[end].offset == page[end - 1].offset + 2)) {
    ++end;
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = first; i < end; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(page[i].value));
    bytes.push_back(static_cast<std::uint8_t>(page[i].value >> 8));
  }
  std::uint32_t taken = 0;
  status = write_eeprom_page(&handle, static_cast<std::uint16_t>(page[first].offset), bytes.data(),
                             static_cast<std::uint32_t>(bytes.size()),
                             static_cast<std::uint16_t>(plan.page_bytes), &taken);
  if (status == STATUS_SUCCESS && taken != bytes.size()) status = STATUS_BAD_SIZE;
  return end;
}

// Writes each value that is to be written with the link's own 16-bit write and reads it back
// with its own 16-bit read; one line for each that does not verify.
Step write_values_one_by_one(DeviceHandle& handle, const std::vector<PageValue>& page,
                             ValueErrors& errors, ProgressMeter& progress, Console& console) {
  Step step = Step::verified;
  for (const PageValue& v : page) {
    if (!v.to_write) continue;
    const auto offset = static_cast<std::uint16_t>(v.offset);
    const StatusCode wrote = write_eeprom_16(&handle, offset, v.value);
    std::uint16_t read = 0xFFFF;
    const StatusCode read_back =
        did_not_answer(wrote) ? wrote : read_eeprom_16(&handle, offset, &read);
    if (did_not_answer(read_back)) {
      progress.finish();
      print_no_answer(handle, v.offset, console);
      return Step::ended;
    }
    if (wrote == STATUS_SUCCESS && read_back == STATUS_SUCCESS && read == v.value) continue;
    progress.finish();
    errors.print_error(v.offset, v.value, read_back == STATUS_SUCCESS ? read : 0xFFFF);
    step = Step::differs;
  }
  return step;
}

// Writes the page's values that are to be written, a run per write command, then reads the
// span back in one read command. Prints nothing for values that differ: the caller writes
// them again one by one.
Step write_page(DeviceHandle& handle, const WritePlan& plan, const std::vector<PageValue>& page,
                ProgressMeter& progress, Console& console) {
  const auto to_write = [](const PageValue& v) { return v.to_write; };
  const auto first = std::find_if(page.begin(), page.end(), to_write);
  if (first == page.end()) return Step::verified;
  bool all_taken = true;
  for (std::size_t i = 0; i < page.size();) {
    if (!page[i].to_write) {
      ++i;
      continue;
    }
    StatusCode status = STATUS_SUCCESS;
    const std::size_t end = write_run(handle, plan, page, i, status);
    if (did_not_answer(status)) {
      progress.finish();
      print_no_answer(handle, page[i].offset, console);
      return Step::ended;
    }
    if (status != STATUS_SUCCESS) all_taken = false;
    i = end;
  }
  if (!all_taken) return Step::differs;
  const auto last = std::find_if(page.rbegin(), page.rend(), to_write);
  const std::size_t from = first->offset;
  std::vector<std::uint16_t> back((last->offset - from) / 2 + 1, 0xFFFF);
  const StatusCode read = read_page_values(handle, from, back);
  if (did_not_answer(read)) {
    progress.finish();
    print_no_answer(handle, from, console);
    return Step::ended;
  }
  if (read != STATUS_SUCCESS) return Step::differs;
  for (const PageValue& v : page) {
    if (v.to_write && back[(v.offset - from) / 2] != v.value) return Step::differs;
  }
  return Step::verified;
}

// A write command that went past the part's smaller page wrapped inside that page, which lies
// inside the load's page, and may have landed on values the load kept as they were: those that
// no longer read as the file's value are to be written again as well.
std::vector<PageValue> with_values_wrapped_onto(DeviceHandle& handle, std::vector<PageValue> page) {
  for (PageValue& v : page) {
    if (v.to_write) continue;
    std::uint16_t read = 0xFFFF;
    const StatusCode status = read_eeprom_16(&handle, static_cast<std::uint16_t>(v.offset), &read);
    v.to_write = status != STATUS_SUCCESS || read != v.value;
  }
  return page;
}

// Writes and verifies one page of the load. A page that reads back wrong is written again one
// value at a time, and the load goes on without page writes: the part's page is smaller than
// the one the commands assumed, or a value does not verify either way (its line says so).
Step load_page(DeviceHandle& handle, WritePlan& plan, const std::vector<PageValue>& page,
               ValueErrors& errors, ProgressMeter& progress, Console& console) {
  if (plan.pages) {
    const Step step = write_page(handle, plan, page, progress, console);
    if (step != Step::differs) return step;
    progress.finish();
    if (report_wrong_width(handle, console)) return Step::ended;  // every page would land amiss
    const std::size_t page_bytes = plan.page_bytes;
    plan = WritePlan{};
    const Step again = write_values_one_by_one(handle, with_values_wrapped_onto(handle, page),
                                               errors, progress, console);
    if (again == Step::verified && page_bytes > 2) {
      progress.finish();
      print(console,
            "WARNING: The EEPROM's page is smaller than %zu bytes: the load went on without page "
            "writes\n",
            page_bytes);
    }
    return again;
  }
  return write_values_one_by_one(handle, page, errors, progress, console);
}

// After the last write, every value once more, each through the link's own 16-bit read and
// never through the page reads of the load's checks, so that a fault they share cannot hide;
// one line for each value that differs. A signal does not stop this pass: every value is
// written, and the load ends as it would without it.
Step read_back_all(DeviceHandle& handle, const std::vector<PageValue>& values, ValueErrors& errors,
                   ProgressMeter& progress, Console& console) {
  Step step = Step::verified;
  for (const PageValue& v : values) {
    std::uint16_t read = 0xFFFF;
    const StatusCode status = read_eeprom_16(&handle, static_cast<std::uint16_t>(v.offset), &read);
    if (did_not_answer(status)) {
      progress.finish();
      print_no_answer(handle, v.offset, console);
      return Step::ended;
    }
    if (status == STATUS_SUCCESS && read == v.value) continue;
    progress.finish();
    errors.print_error(v.offset, v.value, status == STATUS_SUCCESS ? read : 0xFFFF);
    step = Step::differs;
  }
  return step;
}

// The size the EEPROM's header gives, or nothing after the error line: when the part did not
// answer, or the header describes more than the part can address.
std::optional<std::uint32_t> size_from_header(DeviceHandle& handle, Console& console) {
  HeaderReader reader{handle};
  const std::uint32_t size = header_image_size(reader);
  if (did_not_answer(reader.timeout)) {
    print_no_answer(handle, reader.timeout_offset, console);
    (void)device_still_present(handle, console);  // and why, when the chip was pulled out
    return std::nullopt;
  }
  std::uint32_t chip_type = 0;
  std::uint8_t chip_revision = 0;
  (void)get_chip_type(&handle, &chip_type, &chip_revision);
  const std::size_t reach =
      addressable_eeprom_bytes(handle, static_cast<ChipType>(chip_type), size);
  if (reach != 0 && size > reach) {
    print(console,
          "ERROR: The EEPROM header describes %u bytes, more than the %zu bytes this part can "
          "address\n",
          static_cast<unsigned>(size), reach);
    return std::nullopt;
  }
  return size;
}

}  // namespace

std::uint8_t HeaderReader::operator()(std::uint16_t offset) {
  const auto even = static_cast<std::uint16_t>(offset & ~1u);
  std::uint16_t value = 0xFFFF;
  const StatusCode status = read_eeprom_16(&handle, even, &value);
  if (status != STATUS_SUCCESS) value = 0xFFFF;
  if (did_not_answer(status) && timeout == STATUS_SUCCESS) {
    timeout = status;
    timeout_offset = even;
  }
  return static_cast<std::uint8_t>(value >> (8 * (offset & 1u)));
}

bool load_whole_eeprom(DeviceHandle& handle, const std::vector<std::uint8_t>& file, WriteMode mode,
                       std::uint16_t page_size, Console& console) {
  const std::size_t length = file.size();
  print(console, "Loading EEPROM data (%ld bytes) from file...\n", static_cast<long>(length));
  WritePlan plan = plan_writes(handle, page_size);
  ValueErrors errors(handle, console);
  bool all_verified = true;
  std::vector<PageValue> values;
  ProgressMeter progress(console, length);
  for (std::size_t start = 0; start < length;) {
    if (interrupted_at(start, progress, console)) return false;
    const std::size_t page_end = start + plan.page_bytes;
    std::vector<PageValue> page;
    for (std::size_t offset = start; offset < page_end && offset < length; offset += 2) {
      progress.at(offset);
      const LoadValue wanted = value_at(handle, file, offset, mode);
      if (did_not_answer(wanted.read)) {
        progress.finish();
        print_no_answer(handle, offset, console);
        return false;
      }
      if (!wanted.known) {
        progress.finish();
        print(console, "ERROR: Unable to read EEPROM (offset:%02X)\n",
              static_cast<unsigned>(offset));
        all_verified = false;
        continue;  // nothing is known to write there; the value stays as the EEPROM holds it
      }
      page.push_back({offset, wanted.value, !wanted.held});
      if (TransferReport* report = console.report(); report != nullptr && !wanted.held) {
        report->count_write();
      }
    }
    const Step step = load_page(handle, plan, page, errors, progress, console);
    if (step == Step::ended) return false;
    if (step == Step::differs) all_verified = false;
    values.insert(values.end(), page.begin(), page.end());
    start = page_end;
  }
  progress.finish();
  if (!make_writes_durable(console)) all_verified = false;
  if (all_verified) {
    const Step step = read_back_all(handle, values, errors, progress, console);
    if (step == Step::ended) return false;
    if (step == Step::differs) {
      (void)report_wrong_width(handle, console);
      all_verified = false;
    }
  }
  print(console, "...Done\n\n");
  return all_verified;
}

bool save_whole_eeprom(DeviceHandle& handle, const std::string& file_name, std::uint32_t byte_count,
                       Console& console) {
  if (byte_count == 0) {
    const std::optional<std::uint32_t> size = size_from_header(handle, console);
    if (!size) return false;
    byte_count = *size;
  }
  std::vector<std::uint8_t> image(byte_count + 1);
  ProgressMeter progress(console, byte_count);
  for (std::uint32_t offset = 0; offset < byte_count; offset += 2) {
    if (interrupted_at(offset, progress, console)) return false;
    progress.at(offset);
    std::uint16_t value = 0xFFFF;
    const StatusCode read = read_eeprom_16(&handle, static_cast<std::uint16_t>(offset), &value);
    if (read != STATUS_SUCCESS) {
      progress.finish();
      print_read_failure(handle, read, offset, console);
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
