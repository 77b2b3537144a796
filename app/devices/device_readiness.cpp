// SPDX-License-Identifier: MIT
// The check before a transfer: the chip's registers can be reached, and the user is told why
// not. It only reads, so a refused chip is left exactly as it was.
#include "device_readiness.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "chip_type.h"
#include "kvo_library.h"
#include "platform.h"
#include "register_span.h"

namespace kvo::app {
namespace {

constexpr std::uint16_t COMMAND_REGISTER = 0x04;        // command (15:0), status (31:16)
constexpr std::uint32_t MEMORY_SPACE_ENABLE = 0x2;      // command bit 1: memory BARs decode
constexpr std::uint16_t BAR_0 = 0x10;                   // the BAR that holds the chip's registers
constexpr std::uint32_t BAR_ADDRESS_BITS = 0xFFFFFFF0;  // a memory BAR without its flag bits
constexpr std::uint32_t BAR_IO_SPACE = 0x1;             // bit 0: an I/O BAR
constexpr std::uint32_t BAR_TYPE_MASK = 0x6;            // bits 2:1: memory BAR type
constexpr std::uint32_t BAR_TYPE_64 = 0x4;              // type 10b: 64-bit, two dwords
constexpr std::uint32_t PROBED_REGISTER = 0;            // first register of the chip's space

void print_lines(Console& console, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) print(console, "%s\n", line.c_str());
}

bool registers_behind_a_bar(ChipType chip_type) {
  return is_local_bus_family(chip_type) || is_switch_register_chip(chip_type);
}

// A configuration dword of the selected function, or nothing when it cannot be read.
std::optional<std::uint32_t> config_dword(DeviceHandle& handle, std::uint16_t offset) {
  StatusCode status = STATUS_FAILED;
  const std::uint32_t value = read_config(&handle, offset, &status);
  if (status != STATUS_SUCCESS || value == 0xFFFFFFFF) return std::nullopt;
  return value;
}

// BAR 0 as one address (both dwords of a 64-bit one), or nothing when a dword cannot be read.
std::optional<std::uint64_t> bar_0_address(DeviceHandle& handle, std::uint32_t low) {
  std::uint64_t address = low & BAR_ADDRESS_BITS;
  if ((low & BAR_TYPE_MASK) != BAR_TYPE_64) return address;
  const auto high = config_dword(handle, BAR_0 + 4);
  if (!high) return std::nullopt;
  return address | std::uint64_t{*high} << 32;
}

// Where the kernel's listing of BAR 0 and the BAR register disagree, or the listed resource
// is too small for the chip's registers: says so with both addresses and gives true.
bool print_listing_refusal(DeviceHandle& handle, ChipType chip_type, std::uint32_t bar,
                           const char* place, Console& console) {
  const DeviceLocator& at = handle.locator;
  const auto devfn = static_cast<std::uint8_t>(at.slot << 3 | at.function);
  const auto listed = platform::current_platform().listed_bar(at.bus, devfn, 0);
  const auto address = bar_0_address(handle, bar);
  if (!listed || !address) return false;
  if (listed->address == 0) {
    print(console,
          "ERROR: BAR 0 of %s reads 0x%" PRIx64
          ", but the kernel lists no memory resource for it, so its registers cannot be "
          "reached; nothing was written\n",
          place, *address);
    return true;
  }
  if (listed->address != *address) {
    print(console,
          "ERROR: BAR 0 of %s reads 0x%" PRIx64 ", but the kernel lists its resource at 0x%" PRIx64
          ", so its registers cannot be reached; nothing was written\n",
          place, *address, listed->address);
    return true;
  }
  const std::uint64_t span = chip_register_span(chip_type);
  if (listed->size >= span) return false;
  print(console,
        "ERROR: The kernel lists 0x%" PRIx64 " bytes at 0x%" PRIx64
        " for BAR 0 of %s, but its registers reach 0x%" PRIx64
        ", so they cannot be reached; nothing was written\n",
        listed->size, listed->address, place, listed->address + span - 1);
  return true;
}

void print_unreachable(DeviceHandle& handle, ChipType chip_type, Console& console) {
  const DeviceLocator& at = handle.locator;
  char place[16];
  std::snprintf(place, sizeof place, "%02x:%02x.%x", at.bus, at.slot, at.function);
  const auto bar = config_dword(handle, BAR_0);
  const auto command = config_dword(handle, COMMAND_REGISTER);
  // A switch port may keep its registers in another function's BAR; these chips keep theirs
  // in their own, as does a switch function whose BAR 0 holds an address.
  const bool own_bar = bar && (is_local_bus_family(chip_type) || (*bar & BAR_ADDRESS_BITS) != 0);
  if (!bar && is_local_bus_family(chip_type)) {
    print(console,
          "ERROR: BAR 0 of %s cannot be read, so its registers cannot be reached; nothing was "
          "written\n",
          place);
  } else if (own_bar && (*bar & BAR_IO_SPACE) != 0) {
    print(console,
          "ERROR: BAR 0 of %s is an I/O BAR, so its registers cannot be reached; nothing was "
          "written\n",
          place);
  } else if (own_bar && (*bar & BAR_ADDRESS_BITS) == 0) {
    print(console,
          "ERROR: BAR 0 of %s holds no address, so its registers cannot be reached; nothing "
          "was written\n",
          place);
  } else if (own_bar && command && (*command & MEMORY_SPACE_ENABLE) == 0) {
    print(console,
          "ERROR: Memory decoding is off on %s (command register bit 1 is clear), so its "
          "registers cannot be reached; enable it with: setpci -s %s COMMAND=0x02:0x02\n",
          place, place);
  } else if (own_bar && print_listing_refusal(handle, chip_type, *bar, place, console)) {
    return;
  } else {
    print(console,
          "ERROR: The registers of %s cannot be reached (not root, a locked-down kernel, no "
          "usable resource file, or memory decoding off where they sit); nothing was "
          "written\n",
          place);
  }
}

// What the chip needs before a transfer, for its kind: reachable registers behind its BAR, or
// a configuration space that takes writes.
bool chip_checks_pass(DeviceHandle& handle, platform::Platform& machine, std::uint8_t devfn,
                      Console& console) {
  std::uint32_t chip_type = 0;
  std::uint8_t revision = 0;
  if (get_chip_type(&handle, &chip_type, &revision) != STATUS_SUCCESS) return true;
  if (!registers_behind_a_bar(chip_type)) {
    // The EEPROM controller sits in configuration space: every transfer writes there.
    if (machine.config_writable(handle.locator.bus, devfn)) return true;
    print_lines(console, machine.warnings());  // the platform's reasons first
    print(console,
          "ERROR: The configuration space of %02x:%02x.%x cannot be written (not root, or a "
          "locked-down kernel), so its EEPROM cannot be reached; nothing was written\n",
          handle.locator.bus, handle.locator.slot, handle.locator.function);
    return false;
  }
  StatusCode status = STATUS_FAILED;
  (void)read_mapped_register(&handle, PROBED_REGISTER, &status);
  if (status == STATUS_BAD_VALUE && is_switch_register_chip(chip_type)) {
    // The topology names no switch whose register space holds it; nothing was accessed.
    print(console,
          "ERROR: %02x:%02x.%x belongs to no switch (it is no port of an upstream port it sits "
          "behind, and has no BAR 0 of its own), so its registers cannot be reached; nothing "
          "was written\n",
          handle.locator.bus, handle.locator.slot, handle.locator.function);
    return false;
  }
  if (status != STATUS_MAP_FAILED) return true;
  print_lines(console, machine.warnings());  // the platform's reasons first
  print_unreachable(handle, chip_type, console);
  return false;
}

}  // namespace

bool chip_ready_for_transfer(DeviceHandle& handle, Console& console) {
  platform::Platform& machine = platform::current_platform();
  const auto devfn = static_cast<std::uint8_t>(handle.locator.slot << 3 | handle.locator.function);
  print_lines(console, machine.function_warnings(handle.locator.bus, devfn));
  if (!chip_checks_pass(handle, machine, devfn, console)) return false;
  // Right before the transfer's first write, whatever was read before: the device the scan
  // found is still the one there.
  if (machine.still_the_scanned_device(handle.locator.bus, devfn)) return true;
  print_lines(console, machine.warnings());
  return false;
}

bool eeprom_config_registers_present(DeviceHandle& handle, Console& console) {
  std::uint32_t chip_type = 0;
  std::uint8_t revision = 0;
  if (get_chip_type(&handle, &chip_type, &revision) != STATUS_SUCCESS) return true;
  const std::uint16_t last = chip_last_config_register(chip_type);
  if (last == 0) return true;
  StatusCode status = STATUS_FAILED;
  (void)read_config(&handle, last, &status);
  if (status == STATUS_SUCCESS) return true;
  print(console,
        "ERROR: The configuration space of %02x:%02x.%x cannot be read at 0x%02X, where its "
        "EEPROM is reached (it ends before); nothing was written\n",
        handle.locator.bus, handle.locator.slot, handle.locator.function, last);
  return false;
}

}  // namespace kvo::app
