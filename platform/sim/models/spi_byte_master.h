// SPDX-License-Identifier: MIT
// The byte-wide SPI master register of a PCI Express bridge: one byte per write, in front
// of a 25xx part.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/machine_description.h"
#include "sim/models/spi_eeprom.h"

namespace kvo::sim {

class SpiByteMaster {
 public:
  // `host` keeps the time: a byte transfer is busy for the keys' `transfer_us`.
  SpiByteMaster(EepromStore& store, const EepromDescription& part, const ModelKeys& keys,
                const ModelHost& host);

  // One read of the register.
  [[nodiscard]] std::uint32_t read();
  void write(std::uint32_t value);

 private:
  // Finishes a transfer whose time has come.
  void settle();
  void run(std::uint32_t request);

  EepromStore& store_;
  SpiEeprom part_;
  const bool flagged_;
  const bool stuck_transfer_;
  const std::uint64_t transfer_ns_;
  const std::uint8_t reported_width_;
  const ModelHost& host_;

  std::uint32_t written_ = 0;             // the last request, as it reads back
  std::uint8_t received_ = 0;             // byte of the last receive
  std::optional<std::uint32_t> running_;  // transfer in progress
  std::uint64_t due_ns_ = 0;              // when it ends
  bool hung_ = false;                     // a receive went unanswered: busy for good
};

}  // namespace kvo::sim
