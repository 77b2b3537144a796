// SPDX-License-Identifier: MIT
// The time floor of the EEPROM ready waits: counted attempts first, then timed ones.
#pragma once

#include <cstdint>

#include "platform.h"

namespace kvo::eeprom {

// However fast one access is, a ready wait lasts at least this long before it gives up: the
// longest write cycle of the parts in use, with a margin.
inline constexpr std::uint64_t READY_FLOOR_US = 25000;
// Pause before each attempt after the counted ones.
inline constexpr std::uint64_t READY_FLOOR_PAUSE_US = 100;
// Counted attempts in a row that find the clock where it was before a pause is made.
inline constexpr unsigned STILL_ATTEMPTS = 1;
// Longest of those pauses; they start at 1 µs and double while the clock stands still.
inline constexpr std::uint64_t LONGEST_PACE_US = 8;

// Started when a wait begins. Once the wait's counted attempts are spent, each call of
// another_attempt() pauses 100 µs through the platform and says whether one more attempt is
// due: until 25 ms of platform time have passed since the start. Every pause lasts at least
// 100 µs, so at most 250 of them are ever made, even on a clock that stands still.
//
// pace() follows each counted attempt that found the part busy. Where the attempts themselves
// take no time (a platform whose accesses cost nothing), the part's own time would never pass
// while they run, and every wait would spin through its whole count: so when an attempt
// leaves the clock where it was, pace() pauses, 1 µs first and twice as long
// each time the clock still stands, up to LONGEST_PACE_US. Attempts that take time reset it;
// on a machine whose accesses take a microsecond or more it never pauses. Once it has paused,
// the counted attempts end when the floor has passed (false): the pauses made the wait last
// as long as the floor already.
class ReadyFloor {
 public:
  ReadyFloor();
  [[nodiscard]] bool another_attempt();
  [[nodiscard]] bool pace();

 private:
  platform::Platform& machine_;  // the platform of the wait, looked up once
  std::uint64_t start_us_;
  std::uint64_t pauses_ = 0;
  std::uint64_t seen_us_;        // the clock after the last attempt or pause
  unsigned still_attempts_ = 0;  // attempts since then that found it there
  std::uint64_t pace_us_ = 0;    // the last pause pace() made; 0 once the clock moved itself
  bool paced_ = false;           // pace() has paused in this wait
};

// What one attempt of a ready wait found.
enum class Poll {
  ready,
  busy,
  dead,  // the part cannot even answer: waiting longer is pointless
};

// A ready wait: `counted` attempts, then attempts 100 µs apart until `floor` runs out. True as
// soon as an attempt finds the part ready; false when it is dead or the floor has passed.
template <typename Attempt>
[[nodiscard]] bool wait_with_floor(ReadyFloor& floor, int counted, Attempt attempt) {
  for (int i = 0; i < counted; ++i) {
    const Poll found = attempt();
    if (found != Poll::busy) return found == Poll::ready;
    if (!floor.pace()) break;
  }
  while (floor.another_attempt()) {
    const Poll found = attempt();
    if (found != Poll::busy) return found == Poll::ready;
  }
  return false;
}

}  // namespace kvo::eeprom
