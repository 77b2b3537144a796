// SPDX-License-Identifier: MIT
// Monotonic time in microseconds, spin waits and deadline sleeps.
#include "linux/monotonic_clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace kvo::platform {
namespace {

constexpr std::uint64_t SPIN_BELOW_US = 50;     // a sleep overshoots by about this much
constexpr unsigned long TIMER_SLACK_NS = 1000;  // instead of the default 50 us
constexpr std::uint64_t NS_PER_US = 1000;
constexpr std::uint64_t NS_PER_S = 1000000000;

std::uint64_t now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * NS_PER_S +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

std::uint64_t monotonic_now_us() {
  return now_ns() / NS_PER_US;
}

void wait_at_least_us(std::uint64_t microseconds) {
  const std::uint64_t deadline = now_ns() + microseconds * NS_PER_US;
  if (microseconds >= SPIN_BELOW_US) {
    const timespec until{static_cast<time_t>(deadline / NS_PER_S),
                         static_cast<long>(deadline % NS_PER_S)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
  while (now_ns() < deadline) {
  }
}

void lower_timer_slack() {
  prctl(PR_SET_TIMERSLACK, TIMER_SLACK_NS, 0, 0, 0);
}

}  // namespace kvo::platform
