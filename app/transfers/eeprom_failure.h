// SPDX-License-Identifier: MIT
// What a transfer says when it stops early: a part or link that did not answer, a value that
// could not be read, a part whose block protection refused a write, a 25xx part addressed with
// the wrong width, and a signal between two values.
#pragma once

#include <cstddef>
#include <string>

#include "console.h"
#include "device_locator.h"
#include "progress_meter.h"
#include "status_code.h"

namespace kvo::app {

// A protocol that gave up (a wait that ran out), as opposed to a value that did not verify:
// the transfer ends there.
[[nodiscard]] constexpr bool did_not_answer(StatusCode status) {
  return status == STATUS_FAILED;
}

// Why the last access gave up, in words ("busy, it never became ready"); "" when unknown.
[[nodiscard]] std::string no_answer_cause(DeviceHandle& handle);

// "ERROR: The EEPROM did not answer (offset:NN): <cause>", after `lead`.
void print_no_answer(DeviceHandle& handle, std::size_t offset, Console& console,
                     const char* lead = "");

// A read that failed, after `lead`: the line above when the part or link did not answer,
// otherwise "ERROR: Unable to read EEPROM (offset:NN)".
void print_read_failure(DeviceHandle& handle, StatusCode status, std::size_t offset,
                        Console& console, const char* lead = "");

// Between two values: true, after the progress figure and its line, when a signal stops the
// transfer at offset.
[[nodiscard]] bool interrupted_at(std::size_t offset, ProgressMeter& progress, Console& console);

// For the first write that did not verify: ": ..." naming a 25xx status register whose
// block-protect bits are set; "" otherwise. Reads only.
[[nodiscard]] std::string write_refusal_cause(DeviceHandle& handle);

// After a load's read-back failed on a part whose width no probe could tell: when a fresh
// probe now finds another width than the load used, its error line and true.
bool report_wrong_width(DeviceHandle& handle, Console& console);

}  // namespace kvo::app
