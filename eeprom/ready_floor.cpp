// SPDX-License-Identifier: MIT
// The time floor of the EEPROM ready waits.
#include "ready_floor.h"

#include <algorithm>

namespace kvo::eeprom {

namespace {
constexpr std::uint64_t MOST_PAUSES = READY_FLOOR_US / READY_FLOOR_PAUSE_US;
}  // namespace

// Members initialize in declaration order, so machine_ and start_us_ must stay declared before
// seen_us_.
ReadyFloor::ReadyFloor()
    : machine_(platform::current_platform()), start_us_(machine_.now_us()), seen_us_(start_us_) {}

bool ReadyFloor::pace() {
  const std::uint64_t now = machine_.now_us();
  if (paced_ && now >= start_us_ && now - start_us_ >= READY_FLOOR_US) return false;
  if (now != seen_us_) {
    seen_us_ = now;
    still_attempts_ = 0;
    pace_us_ = 0;
    return true;
  }
  if (++still_attempts_ < STILL_ATTEMPTS) return true;
  still_attempts_ = 0;
  // Successive pauses on a still clock run 1, 2, 4, 8, 8 µs.
  pace_us_ = pace_us_ == 0 ? 1 : std::min(pace_us_ * 2, LONGEST_PACE_US);
  machine_.delay_us(pace_us_);
  // Taken after the pause, or the pause itself would look like a moving clock on the next call and
  // reset pace_us_ to 0.
  seen_us_ = machine_.now_us();
  paced_ = true;
  return true;
}

bool ReadyFloor::another_attempt() {
  const std::uint64_t now = machine_.now_us();
  // A clock behind the start counts as zero elapsed, as the unsigned difference would wrap and end
  // the wait at once; pauses_ still bounds it.
  const std::uint64_t elapsed = now >= start_us_ ? now - start_us_ : 0;
  if (elapsed >= READY_FLOOR_US || pauses_ >= MOST_PAUSES) return false;
  machine_.delay_us(READY_FLOOR_PAUSE_US);
  ++pauses_;
  return true;
}

}  // namespace kvo::eeprom
