// SPDX-License-Identifier: MIT
// A transfer's progress as a percentage on the console, for transfers a person waits for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console.h"

namespace kvo::app {

// Nothing is shown before a transfer has run this long (by the platform's clock), so quick
// transfers leave the terminal as it was.
inline constexpr std::uint64_t PROGRESS_DELAY_US = 500000;

// Shows the percentage done whenever it changes in whole steps, and clears it when the
// transfer ends, however it ends.
class ProgressMeter {
 public:
  ProgressMeter(Console& console, std::size_t total);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  void at(std::size_t done);
  // Clears the percentage before the console goes on; the destructor does it too.
  void finish();

 private:
  Console& console_;
  std::size_t total_;
  std::uint64_t start_us_;
  int shown_ = -1;  // the percentage on screen, -1 for none
};

}  // namespace kvo::app
