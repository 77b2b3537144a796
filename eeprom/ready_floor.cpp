// The time floor of the EEPROM ready waits.
#include "ready_floor.h"

#include "platform.h"

namespace kvo::eeprom {

namespace {
constexpr std::uint64_t MOST_PAUSES = READY_FLOOR_US / READY_FLOOR_PAUSE_US;
}  // namespace

ReadyFloor::ReadyFloor() : start_us_(platform::current_platform().now_us()) {}

bool ReadyFloor::another_attempt() {
  platform::Platform& machine = platform::current_platform();
  const std::uint64_t now = machine.now_us();
  const std::uint64_t elapsed = now >= start_us_ ? now - start_us_ : 0;
  if (elapsed >= READY_FLOOR_US || pauses_ >= MOST_PAUSES) return false;
  machine.delay_us(READY_FLOOR_PAUSE_US);
  ++pauses_;
  return true;
}

}  // namespace kvo::eeprom
