// SPDX-License-Identifier: MIT
// The backend's clock and its waits: at least the time asked, and not much more.
#pragma once

#include <cstdint>

namespace kvo::platform {

[[nodiscard]] std::uint64_t monotonic_now_us();

// Short waits spin on the monotonic clock; longer ones sleep to an absolute deadline.
void wait_at_least_us(std::uint64_t microseconds);

// Lowers this thread's timer slack so that sleeps end close to their deadline.
void lower_timer_slack();

}  // namespace kvo::platform
