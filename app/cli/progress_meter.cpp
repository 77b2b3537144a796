// SPDX-License-Identifier: MIT
// A transfer's progress as a percentage on the console.
#include "progress_meter.h"

#include "platform.h"

namespace kvo::app {

ProgressMeter::ProgressMeter(Console& console, std::size_t total)
    : console_(console), total_(total), start_us_(platform::current_platform().now_us()) {}

ProgressMeter::~ProgressMeter() {
  finish();
}

void ProgressMeter::at(std::size_t done) {
  const int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
  if (percent == shown_ || percent > 100) return;
  if (platform::current_platform().now_us() - start_us_ < PROGRESS_DELAY_US) return;
  shown_ = percent;
  console_.show_progress(static_cast<unsigned>(percent));
}

void ProgressMeter::finish() {
  if (shown_ >= 0) console_.clear_progress();
  shown_ = -1;
}

}  // namespace kvo::app
