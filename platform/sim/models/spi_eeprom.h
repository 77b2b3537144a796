// A 25xx SPI serial EEPROM, driven a byte at a time between select and deselect.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/models/eeprom_store.h"

namespace kvo::sim {

// Instruction bytes the part knows.
inline constexpr std::uint8_t SPI_WRITE = 0x02;  // write data from the address that follows
inline constexpr std::uint8_t SPI_READ = 0x03;   // read data from the address that follows
inline constexpr std::uint8_t SPI_WRDI = 0x04;   // clear the write-enable latch
inline constexpr std::uint8_t SPI_RDSR = 0x05;   // read the status register
inline constexpr std::uint8_t SPI_WREN = 0x06;   // set the write-enable latch

// Status register bits.
inline constexpr std::uint8_t SPI_STATUS_WIP = 0x01;  // write in progress
inline constexpr std::uint8_t SPI_STATUS_WEL = 0x02;  // write-enable latch

class SpiEeprom {
 public:
  SpiEeprom(EepromStore& store, unsigned address_bytes, std::uint32_t busy_polls, bool stuck_busy);

  // Chip select falls: the next byte is an instruction. Selecting a selected part does nothing.
  void select();
  // One full-duplex byte: `in` on SI, the result is what the part drives on SO (0xFF when
  // it drives nothing).
  [[nodiscard]] std::uint8_t transfer(std::uint8_t in);
  // Chip select rises: latch instructions take effect and a write starts programming.
  void deselect();

  [[nodiscard]] bool selected() const { return selected_; }
  [[nodiscard]] unsigned address_bytes() const { return address_bytes_; }
  [[nodiscard]] bool write_in_progress() const { return cycle_ != Cycle::idle; }

 private:
  enum class Phase { instruction, address, read_data, write_data, latch, status, ignore };
  enum class Cycle { idle, programming, stuck };

  void take_instruction(std::uint8_t instruction);
  [[nodiscard]] std::uint8_t next_status();
  void start_programming();

  EepromStore& store_;
  const unsigned address_bytes_;
  const std::uint32_t busy_polls_;
  const bool stuck_busy_;

  bool selected_ = false;
  Phase phase_ = Phase::ignore;
  std::uint8_t instruction_ = 0;
  unsigned address_left_ = 0;
  std::uint32_t address_ = 0;
  std::vector<std::uint8_t> write_buffer_;
  bool write_enabled_ = false;
  Cycle cycle_ = Cycle::idle;
  std::uint32_t busy_left_ = 0;  // status reads until the cycle ends
};

}  // namespace kvo::sim
