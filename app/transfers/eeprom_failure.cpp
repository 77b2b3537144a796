// SPDX-License-Identifier: MIT
// What a transfer says when the EEPROM gives up.
#include "eeprom_failure.h"

#include <cstdio>

#include "interrupts.h"
#include "kvo_library.h"

namespace kvo::app {
namespace {

constexpr std::uint8_t STATUS_BLOCK_PROTECT = 0x0C;  // 25xx status bits 3:2: BP1, BP0

EepromDiagnosis diagnosis_of(DeviceHandle& handle, bool probe_width) {
  EepromDiagnosis diagnosis{};
  if (diagnose_eeprom(&handle, probe_width, &diagnosis) != STATUS_SUCCESS) return {};
  return diagnosis;
}

}  // namespace

std::string no_answer_cause(DeviceHandle& handle) {
  switch (diagnosis_of(handle, false).fault) {
    case FAULT_BUSY:
      return "busy, it never became ready";
    case FAULT_NO_COMPLETION:
      return "no transfer completion";
    default:
      return "";
  }
}

void print_no_answer(DeviceHandle& handle, std::size_t offset, Console& console, const char* lead) {
  const std::string cause = no_answer_cause(handle);
  print(console, "%sERROR: The EEPROM did not answer (offset:%02X)%s%s\n", lead,
        static_cast<unsigned>(offset), cause.empty() ? "" : ": ", cause.c_str());
}

void print_read_failure(DeviceHandle& handle, StatusCode status, std::size_t offset,
                        Console& console, const char* lead) {
  if (did_not_answer(status)) {
    print_no_answer(handle, offset, console, lead);
  } else {
    print(console, "%sERROR: Unable to read EEPROM (offset:%02X)\n", lead,
          static_cast<unsigned>(offset));
  }
}

bool interrupted_at(std::size_t offset, ProgressMeter& progress, Console& console) {
  if (!take_interrupt()) return false;
  progress.finish();
  print(console, "ERROR: Interrupted at offset:%02X\n", static_cast<unsigned>(offset));
  return true;
}

std::string write_refusal_cause(DeviceHandle& handle) {
  const EepromDiagnosis diagnosis = diagnosis_of(handle, false);
  if (diagnosis.status_known == 0 || (diagnosis.status_byte & STATUS_BLOCK_PROTECT) == 0) return "";
  char text[96];
  std::snprintf(text, sizeof text,
                ": the EEPROM's status register (%02X) has block-protect bits set",
                diagnosis.status_byte);
  return text;
}

bool report_wrong_width(DeviceHandle& handle, Console& console) {
  const EepromDiagnosis used = diagnosis_of(handle, false);
  if (used.width == 0 || used.width_source != WIDTH_DEFAULT) return false;
  const EepromDiagnosis fresh = diagnosis_of(handle, true);
  if (fresh.probed_width == 0 || fresh.probed_width == used.width) return false;
  print(console,
        "ERROR: The EEPROM takes %u-byte addresses, not the %u-byte addresses the load sent: the "
        "values landed at other offsets\n",
        static_cast<unsigned>(fresh.probed_width), static_cast<unsigned>(used.width));
  return true;
}

}  // namespace kvo::app
