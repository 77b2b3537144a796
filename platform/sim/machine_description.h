// SPDX-License-Identifier: MIT
// The machine file as the loader hands it to the simulated machine: every key with its default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chip_catalogue.h"

namespace kvo::sim {

struct Location {
  std::uint8_t bus = 0;
  std::uint8_t slot = 0;      // 0..31
  std::uint8_t function = 0;  // 0..7
  friend bool operator==(const Location&, const Location&) = default;
  friend auto operator<=>(const Location&, const Location&) = default;
};

enum class BarType { mem32, mem64, io };

struct BarDescription {
  std::uint64_t size = 0;     // power of two
  std::uint64_t address = 0;  // 0 = unassigned
  BarType type = BarType::mem32;
  bool prefetchable = false;
};

struct PcieDescription {
  std::uint8_t port_type = 0;
  std::uint8_t port_number = 0;
  std::uint8_t link_width = 1;
  std::uint32_t max_payload = 128;  // bytes: 128..4096, a power of two
  std::uint16_t offset = 0x68;
};

enum class ModelKind { none, local_bus, switch_group, pcie_bridge, p2p_bridge };

// A read fault of one EEPROM value: reads of the value holding `offset` fail once `after`
// reads of it have succeeded.
struct ReadFault {
  std::uint32_t offset = 0;
  std::uint64_t after = 0;
};

// Bits of one EEPROM byte that always read as `value`, whatever is written.
struct StuckBits {
  std::uint32_t offset = 0;
  std::uint8_t mask = 0;
  std::uint8_t value = 0;  // bits outside the mask are 0
};

struct EepromDescription {
  std::optional<std::filesystem::path> image;  // resolved against the machine file's folder
  std::optional<std::uint32_t> size;           // bytes; default depends on the model
  std::uint8_t address_bits = 8;               // Microwire: 6 or 8
  std::uint8_t address_bytes = 2;              // 25xx: 1..3
  std::optional<std::uint32_t> page_size;      // 25xx: bytes one write cycle takes, a power of two
  bool present = true;
  bool write_protect = false;
  std::uint8_t block_protect = 0;       // 25xx: status bits BP1:BP0 at power-on (0 to 3)
  std::uint64_t write_cycle_us = 5000;  // one write, erase or status-register write programs
  bool stuck_busy = false;              // busy from power-on, never ready
  bool persist = true;
  std::vector<ReadFault> read_fails_at;      // values whose reads fail as on a dead part
  std::vector<std::uint32_t> write_lost_at;  // values whose writes program nothing
  std::vector<StuckBits> stuck_bits;
};

// The page of a 25xx part that names none: 8 bytes with one address byte, else 16 (the
// smallest page of the common parts of each size).
[[nodiscard]] constexpr std::uint32_t default_page_size(unsigned address_bytes) {
  return address_bytes == 1 ? 8 : 16;
}

struct ModelKeys {
  // local-bus
  std::uint16_t control_register = links::CONTROL_0x6C;
  // switch
  std::uint64_t command_us = 7;  // one controller command: 56 bits at an 8 MHz serial clock
  bool stuck_command = false;
  bool width_override = true;
  // switch and pcie-bridge
  bool flagged = false;
  // pcie-bridge
  std::uint64_t transfer_us = 1;  // one SPI byte: 8 bits at an 8 MHz serial clock
  bool stuck_transfer = false;
  std::uint8_t reported_width = 0;
  // p2p-bridge
  std::uint16_t eeprom_register = links::CONFIG_EEPROM_0x54;
  std::uint64_t read_us = 20000;
  std::uint64_t write_us = 50000;
  std::uint16_t gate_register = 0;  // 0 = none
};

struct DeviceDescription {
  Location location;
  std::uint16_t vendor = 0;
  std::uint16_t device = 0;
  std::uint8_t revision = 0;
  std::uint16_t subsystem_vendor = 0;
  std::uint16_t subsystem = 0;
  std::uint32_t class_code = 0xFF0000;
  std::uint8_t header_type = 0;  // 0..0x7F
  bool multifunction = false;
  std::optional<std::uint32_t> id_register;       // dword 0xE0
  std::optional<std::uint8_t> id_revision;        // low byte of dword 0xE4
  std::map<std::uint16_t, std::uint32_t> config;  // preset dwords
  std::vector<BarDescription> bars;               // index order
  std::optional<PcieDescription> pcie;
  ModelKind model = ModelKind::none;
  ModelKeys keys;
  std::map<std::uint32_t, std::uint32_t> registers;  // initial model register dwords
  std::optional<EepromDescription> eeprom;           // absent: erased EEPROM of default size
  std::optional<std::uint64_t> vanishes_after;       // accesses before the function is gone
};

struct AcpiDescription {
  std::uint32_t rsdp = 0xF0000;
  std::optional<std::uint64_t> mcfg_base;  // 256 MiB aligned; may lie above 4 GiB
  std::uint32_t other_tables = 0;
  std::uint32_t rsdt_length = 0;  // 0: the true length
  bool xsdt_only = false;
};

struct MachineDescription {
  std::filesystem::path source;                   // the machine file
  std::uint64_t access_ns = 1000;                 // the default of the three below
  std::optional<std::uint64_t> config_access_ns;  // one PCI BIOS configuration call
  std::optional<std::uint64_t> io_access_ns;      // one port access
  std::optional<std::uint64_t> memory_access_ns;  // one physical memory access
  bool real_time = false;  // the virtual clock never runs ahead of the wall clock
  bool bios = true;
  std::vector<Location> bios_fail;
  std::optional<AcpiDescription> acpi;
  std::vector<DeviceDescription> devices;
};

}  // namespace kvo::sim
