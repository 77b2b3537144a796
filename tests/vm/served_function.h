// SPDX-License-Identifier: MIT
// One function of a machine file, served to a guest: configuration space, BARs and the
// chip's model, with the parts' timing kept by the host's monotonic clock.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/machine_description.h"
#include "sim/sim_function.h"
#include "sim/virtual_clock.h"

namespace kvo::vm {

// What the guest did to the function, for the server's closing line.
struct ServedCounts {
  std::uint64_t config_reads = 0;
  std::uint64_t config_writes = 0;
  std::uint64_t bar_reads = 0;
  std::uint64_t bar_writes = 0;
  std::uint64_t stray = 0;  // BAR accesses that hit no BAR of the function
};

class ServedFunction {
 public:
  // Builds the function at `location` of `machine`; throws std::runtime_error naming what
  // is wrong (no such function, an EEPROM image that cannot be read).
  ServedFunction(const sim::MachineDescription& machine, sim::Location location);
  // The function keeps a reference to the clock: neither moves.
  ServedFunction(const ServedFunction&) = delete;
  ServedFunction& operator=(const ServedFunction&) = delete;

  // Accesses of 1, 2 or 4 bytes inside one dword of the first 256 configuration bytes.
  [[nodiscard]] std::uint32_t config_read(std::uint32_t offset, unsigned length);
  void config_write(std::uint32_t offset, std::uint32_t value, unsigned length);

  // Accesses of 1 to 8 bytes at a guest-physical address inside one of the BARs.
  [[nodiscard]] std::uint64_t bar_read(std::uint64_t address, unsigned size, bool memory);
  void bar_write(std::uint64_t address, std::uint64_t value, unsigned size, bool memory);

  // Configuration space as after power-on; the EEPROM keeps what it holds.
  void reset();

  // Every completed EEPROM write reaches the image file; false when it cannot be written.
  [[nodiscard]] bool flush();

  [[nodiscard]] const ServedCounts& counts() const { return counts_; }

 private:
  // The model's clock follows the host's monotonic clock from the server's start.
  void follow_host_clock();
  // The offset inside BAR 0's register space of an access, or nothing.
  [[nodiscard]] bool register_offset(std::uint64_t address, unsigned size, bool memory,
                                     std::uint32_t& offset) const;

  sim::VirtualClock clock_;
  std::uint64_t start_ns_;
  std::unique_ptr<sim::SimFunction> function_;
  ServedCounts counts_;
};

}  // namespace kvo::vm
