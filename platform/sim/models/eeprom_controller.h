// SPDX-License-Identifier: MIT
// The on-chip EEPROM controller of a switch: a command register that runs whole dword
// transfers on a 25xx part, and a data register.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/machine_description.h"
#include "sim/models/spi_eeprom.h"

namespace kvo::sim {

class EepromController {
 public:
  // `host` keeps the time: a command is busy for the keys' `command_us`.
  EepromController(EepromStore& store, const EepromDescription& part, const ModelKeys& keys,
                   const ModelHost& host, std::uint32_t initial_control,
                   std::uint32_t initial_data);

  // One read of the control and status register.
  [[nodiscard]] std::uint32_t read_control();
  void write_control(std::uint32_t value);

  [[nodiscard]] std::uint32_t data();
  void write_data(std::uint32_t value);

  // Address bytes the controller sends: the part's own, or the override when enabled.
  [[nodiscard]] unsigned address_width() const;

 private:
  // Finishes a command whose time has come.
  void settle();
  void store_fields(std::uint32_t value);
  void run(std::uint32_t command);
  void send_address(std::uint32_t byte_address);

  EepromStore& store_;
  SpiEeprom part_;
  const bool flagged_;
  const bool width_override_supported_;
  const bool stuck_command_;
  const std::uint64_t command_ns_;
  const ModelHost& host_;

  std::uint32_t fields_ = 0;      // writable bits that read back as written
  std::uint8_t status_byte_ = 0;  // the part's status from the last read-status command
  std::uint32_t data_ = 0;
  std::optional<std::uint32_t> running_;  // command in progress
  std::uint64_t due_ns_ = 0;              // when it ends
  bool hung_ = false;                     // a read went unanswered: busy for good
};

}  // namespace kvo::sim
