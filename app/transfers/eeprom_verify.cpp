// SPDX-License-Identifier: MIT
// Comparing the EEPROM with a file as a load would write it, writing nothing.
#include "eeprom_verify.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "device_presence.h"
#include "eeprom_failure.h"
#include "eeprom_values.h"
#include "file_fit.h"
#include "image_crc.h"
#include "image_file.h"
#include "kvo_library.h"
#include "progress_meter.h"
#include "whole_eeprom.h"

namespace kvo::app {
namespace {

// Prints the first differences and counts the rest, then the verdict; every difference goes
// into the run's report, where there is one.
class DifferenceReport {
 public:
  DifferenceReport(Console& console, int digits) : console_(console), digits_(digits) {}

  void add(std::size_t offset, std::uint32_t eeprom, std::uint32_t file) {
    if (TransferReport* report = console_.report()) {
      report->found.push_back({offset, eeprom, file, digits_});
    }
    if (++count_ > DIFFERENCES_SHOWN) return;
    print(console_, "offset:%02X  eeprom:%0*X file:%0*X\n", static_cast<unsigned>(offset), digits_,
          static_cast<unsigned>(eeprom), digits_, static_cast<unsigned>(file));
  }

  // The file ends before the image does: the part it lacks counts as one difference.
  void lacks(std::size_t offset, std::size_t missing, std::size_t image) {
    lacking_ = Lacking{offset, missing, image};
  }

  // The closing lines and the verdict: a file that lacks part of the image is a verify that
  // could not finish.
  TransferOutcome finish() {
    if (count_ > DIFFERENCES_SHOWN) {
      print(console_, "... %u more differences not shown\n", count_ - DIFFERENCES_SHOWN);
    }
    if (lacking_) {
      print(console_, "offset:%02X  file lacks %zu of the image's %zu bytes\n",
            static_cast<unsigned>(lacking_->offset), lacking_->missing, lacking_->image);
      ++count_;
    }
    if (count_ == 0) {
      print(console_, "Verify: Ok\n");
    } else {
      print(console_, "Verify: %u differences\n", count_);
    }
    if (lacking_) return TransferOutcome::failed;
    if (TransferReport* report = console_.report()) report->compared_all = true;
    return count_ == 0 ? TransferOutcome::ok : TransferOutcome::differs;
  }

 private:
  struct Lacking {
    std::size_t offset, missing, image;
  };
  Console& console_;
  int digits_;
  unsigned count_ = 0;
  std::optional<Lacking> lacking_;
};

// The size of the image the file's header describes, counted as a save counts it: each
// header byte as the EEPROM would hold it after a load of the file, the file's byte where it
// has one, the EEPROM's past its end (all ones when that cannot be read).
std::size_t described_image_size(DeviceHandle& handle, const std::vector<std::uint8_t>& file) {
  HeaderReader eeprom{handle};
  return header_image_size([&eeprom, &file](std::uint16_t offset) {
    return offset < file.size() ? file[offset] : eeprom(offset);
  });
}

// A value that could not be read ends the verify: its line, and why when the chip was pulled
// out.
void print_read_failure(DeviceHandle& handle, StatusCode status, std::size_t offset,
                        ProgressMeter& progress, Console& console) {
  progress.finish();
  print_read_failure(handle, status, offset, console);
  (void)device_still_present(handle, console);
}

// The verify compares the whole file: its length is the figure the report gives.
void report_compared_bytes(Console& console, std::size_t length) {
  if (TransferReport* report = console.report()) report->bytes = length;
}

}  // namespace

TransferOutcome verify_register_image(DeviceHandle& handle, const std::string& file_name,
                                      std::uint16_t image_size, unsigned value_width, bool has_crc,
                                      Console& console) {
  const auto file = read_file_to_load(file_name, console, catalogue_reach(handle));
  if (!file) return TransferOutcome::failed;
  const std::size_t length = file->size();
  report_compared_bytes(console, length);
  // On CRC chips the whole image is read: the stored CRC is checked against the CRC a load of
  // the file would store, that of the file's values and, past its end, the EEPROM's.
  const std::size_t crc_offset = image_size;
  const std::size_t image_end = crc_offset + (has_crc ? 4 : 0);
  const std::size_t end = has_crc ? std::max(length, image_end) : length;
  DifferenceReport report(console, 8);
  std::uint32_t crc = IMAGE_CRC_INITIAL;
  ProgressMeter progress(console, end);
  for (std::size_t offset = 0; offset < end; offset += 4) {
    if (interrupted_at(offset, progress, console)) return TransferOutcome::failed;
    progress.at(offset);
    std::uint32_t held = 0xFFFFFFFF;
    const StatusCode read = read_eeprom_32(&handle, static_cast<std::uint16_t>(offset), &held);
    if (read != STATUS_SUCCESS) {
      print_read_failure(handle, read, offset, progress, console);
      return TransferOutcome::failed;
    }
    if (has_crc && offset == crc_offset) {
      if (held != crc) report.add(offset, held, crc);  // the CRC a load would store
      continue;
    }
    // What a load leaves here: the file's value, and past its end what the EEPROM holds.
    const std::uint32_t loaded =
        offset < length ? file_value_32_over(*file, offset, value_width, held) : held;
    if (has_crc && offset < crc_offset) image_crc_add_word(crc, loaded);
    if (held != loaded) report.add(offset, held, loaded);
  }
  progress.finish();
  if (!device_still_present(handle, console)) return TransferOutcome::failed;
  if (length < image_end) report.lacks(length, image_end - length, image_end);
  return report.finish();
}

TransferOutcome verify_whole_eeprom(DeviceHandle& handle, const std::string& file_name,
                                    Console& console) {
  const auto file = read_file_to_load(file_name, console, catalogue_reach(handle));
  if (!file) return TransferOutcome::failed;
  const std::size_t length = file->size();
  report_compared_bytes(console, length);
  DifferenceReport report(console, 2);
  ProgressMeter progress(console, length);
  for (std::size_t offset = 0; offset < length; offset += 2) {
    if (interrupted_at(offset, progress, console)) return TransferOutcome::failed;
    progress.at(offset);
    std::uint16_t held = 0xFFFF;
    const StatusCode read = read_eeprom_16(&handle, static_cast<std::uint16_t>(offset), &held);
    if (read != STATUS_SUCCESS) {
      print_read_failure(handle, read, offset, progress, console);
      return TransferOutcome::failed;
    }
    for (std::size_t byte = offset; byte < std::min(offset + 2, length); ++byte) {
      const std::uint8_t eeprom = static_cast<std::uint8_t>(held >> (8 * (byte - offset)));
      if (eeprom != (*file)[byte]) report.add(byte, eeprom, (*file)[byte]);
    }
  }
  progress.finish();
  if (!device_still_present(handle, console)) return TransferOutcome::failed;
  const std::size_t image = described_image_size(handle, *file);
  if (length < image) report.lacks(length, image - length, image);
  return report.finish();
}

}  // namespace kvo::app
