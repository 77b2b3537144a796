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
  SpiByteMaster(EepromStore& store, const EepromDescription& part, const ModelKeys& keys);

  // One read of the register; while a transfer runs, each read counts towards its end.
  [[nodiscard]] std::uint32_t read();
  [[nodiscard]] std::uint32_t peek() const;
  void write(std::uint32_t value);

 private:
  void run(std::uint32_t request);

  EepromStore& store_;
  SpiEeprom part_;
  const bool flagged_;
  const bool stuck_transfer_;
  const std::uint32_t transfer_polls_;
  const std::uint8_t reported_width_;

  std::uint32_t written_ = 0;             // the last request, as it reads back
  std::uint8_t received_ = 0;             // byte of the last receive
  std::optional<std::uint32_t> running_;  // transfer in progress
  std::uint32_t polls_left_ = 0;
};

}  // namespace kvo::sim
