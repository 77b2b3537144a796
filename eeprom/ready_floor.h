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

}  // namespace kvo::eeprom
