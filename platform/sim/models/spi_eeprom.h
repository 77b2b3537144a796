// SPDX-License-Identifier: MIT
// A 25xx SPI serial EEPROM, driven a byte at a time between select and deselect.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device_model.h"
#include "sim/machine_description.h"
#include "sim/models/eeprom_store.h"

namespace kvo::sim {

// Instruction bytes the part knows.
inline constexpr std::uint8_t SPI_WRSR = 0x01;   // write the status register
inline constexpr std::uint8_t SPI_WRITE = 0x02;  // write data from the address that follows
inline constexpr std::uint8_t SPI_READ = 0x03;   // read data from the address that follows
inline constexpr std::uint8_t SPI_WRDI = 0x04;   // clear the write-enable latch
inline constexpr std::uint8_t SPI_RDSR = 0x05;   // read the status register
inline constexpr std::uint8_t SPI_WREN = 0x06;   // set the write-enable latch

// Status register bits.
inline constexpr std::uint8_t SPI_STATUS_WIP = 0x01;   // write in progress
inline constexpr std::uint8_t SPI_STATUS_WEL = 0x02;   // write-enable latch
inline constexpr std::uint8_t SPI_STATUS_BP = 0x0C;    // block protect: 0 none .. 3 whole array
inline constexpr std::uint8_t SPI_STATUS_WPEN = 0x80;  // write-protect enable (stored only)

class SpiEeprom {
 public:
  // `host` keeps the time; of `part`, a write cycle lasts `write_cycle_us`, programs one page
  // of `page_size` bytes, and a `stuck_busy` part is busy from power-on and never ready.
  SpiEeprom(EepromStore& store, const EepromDescription& part, const ModelHost& host);

  // Chip select falls: the next byte is an instruction. Selecting a selected part does nothing.
  void select();
  // One full-duplex byte: `in` on SI, the result is what the part drives on SO (0xFF when
  // it drives nothing).
  [[nodiscard]] std::uint8_t transfer(std::uint8_t in);
  // Chip select rises: latch instructions take effect and a write starts programming.
  void deselect();

  [[nodiscard]] bool selected() const { return selected_; }
  // True once a read reached a value whose reads fail: the part answers nothing since.
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] unsigned address_bytes() const { return address_bytes_; }
  [[nodiscard]] std::uint32_t page_size() const { return page_size_; }
  // True while a write cycle runs, by the virtual clock.
  [[nodiscard]] bool write_in_progress() const;

 private:
  enum class Phase {
    instruction,
    address,
    read_data,
    write_data,
    status_data,
    latch,
    status,
    ignore
  };

  void take_instruction(std::uint8_t instruction);
  [[nodiscard]] std::uint8_t status();
  void end_finished_cycle();
  void start_cycle();
  void latch_data(std::uint8_t in);
  void program_data();
  [[nodiscard]] bool protected_address(std::uint32_t address) const;

  EepromStore& store_;
  const unsigned address_bytes_;
  const std::uint32_t page_size_;
  const ModelHost& host_;
  const std::uint64_t write_cycle_ns_;
  const bool stuck_busy_;

  bool selected_ = false;
  Phase phase_ = Phase::ignore;
  std::uint8_t instruction_ = 0;
  unsigned address_left_ = 0;
  std::uint32_t address_ = 0;
  std::vector<std::uint8_t> write_buffer_;  // the page latch, from the first address on
  std::uint64_t bytes_latched_ = 0;         // data bytes of this write command
  bool write_enabled_ = false;
  bool failed_ = false;
  std::uint8_t protection_;     // the status register's non-volatile bits (BP, WPEN)
  bool cycle_started_ = false;  // a cycle has run since the latch was last cleared
  std::uint64_t cycle_end_ns_ = 0;
};

}  // namespace kvo::sim
