// The time floor of the EEPROM ready waits: counted attempts first, then timed ones.
#pragma once

#include <cstdint>

namespace kvo::eeprom {

// However fast one access is, a ready wait lasts at least this long before it gives up: the
// longest write cycle of the parts in use, with a margin.
inline constexpr std::uint64_t READY_FLOOR_US = 25000;
// Pause before each attempt after the counted ones.
inline constexpr std::uint64_t READY_FLOOR_PAUSE_US = 100;

// Started when a wait begins. Once the wait's counted attempts are spent, each call of
// another_attempt() pauses 100 µs through the platform and says whether one more attempt is
// due: until 25 ms of platform time have passed since the start. Every pause lasts at least
// 100 µs, so at most 250 of them are ever made, even on a clock that stands still.
class ReadyFloor {
 public:
  ReadyFloor();
  [[nodiscard]] bool another_attempt();

 private:
  std::uint64_t start_us_;
  std::uint64_t pauses_ = 0;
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
  }
  while (floor.another_attempt()) {
    const Poll found = attempt();
    if (found != Poll::busy) return found == Poll::ready;
  }
  return false;
}

}  // namespace kvo::eeprom
