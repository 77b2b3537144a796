// SPDX-License-Identifier: MIT
// A 93Cx6 three-wire serial EEPROM (16-bit words): an edge-driven state machine on CS, CLK, DI.
#pragma once

#include <cstdint>

#include "sim/device_model.h"
#include "sim/models/eeprom_store.h"
#include "sim/models/pin_part.h"

namespace kvo::sim {

class MicrowireEeprom final : public PinPart {
 public:
  // `host` keeps the time; a write cycle lasts `write_cycle_us`, and a `stuck_busy` part is
  // busy from power-on and never ready.
  MicrowireEeprom(EepromStore& store, unsigned address_bits, const ModelHost& host,
                  std::uint64_t write_cycle_us, bool stuck_busy);

  // New levels of the three input pins; a rising clock with chip select high samples DI, a
  // falling chip select ends the instruction (and starts a completed write).
  void drive(bool chip_select, bool clock, bool data_in) override;
  // The data-out pin: busy (0) / ready (1) while selected after a write, else the read data;
  // an undriven pin reads 1 (pull-up).
  [[nodiscard]] bool data_out() const override;
  // True while a programming cycle runs, by the virtual clock.
  [[nodiscard]] bool busy() const;

 private:
  enum class Phase { standby, await_start, instruction, read_out, write_data, complete, status };
  enum class Pending { none, write, erase, write_all, erase_all };

  void begin_select();
  void end_select();
  void clock_in(bool bit);
  void decode_instruction();
  void shift_out_next_bit();
  void fail();
  void start_programming();
  void program();
  [[nodiscard]] std::uint32_t byte_address(std::uint32_t word) const;

  EepromStore& store_;
  const unsigned address_bits_;
  const ModelHost& host_;
  const std::uint64_t write_cycle_ns_;
  const bool stuck_busy_;

  bool chip_select_ = false;
  bool clock_ = false;
  Phase phase_ = Phase::standby;
  std::uint32_t shift_ = 0;  // instruction bits after the start bit
  unsigned bits_ = 0;        // instruction or data bits taken
  Pending pending_ = Pending::none;
  std::uint32_t address_ = 0;  // word address of the instruction
  std::uint16_t data_ = 0;     // data word shifted in or being shifted out
  unsigned out_bit_ = 0;       // next bit of data_ to drive
  bool driven_ = false;        // the part drives data out
  bool out_level_ = true;
  bool write_enabled_ = false;      // EWEN latch; cleared at power-up and by EWDS
  bool failed_ = false;             // a read failed: the part answers nothing any more
  std::uint64_t cycle_end_ns_ = 0;  // when the running programming cycle ends
};

}  // namespace kvo::sim
