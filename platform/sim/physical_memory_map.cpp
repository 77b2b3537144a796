// SPDX-License-Identifier: MIT
// The simulated machine's physical address space: firmware ROM, the ECAM window, the BARs.
#include "sim/physical_memory_map.h"

namespace kvo::sim {
namespace {

// Routes a physical access to whatever answers at its address, trying ROM first, then the ECAM
// window, then the register windows of the functions. The starting address alone picks the ROM or
// ECAM path, and an access never falls through from there to a later one. ECAM accesses become
// dword configuration accesses with shifts and masks, while register accesses keep their width and
// go to the function as an offset into its window.
constexpr std::uint64_t ECAM_BUS_SHIFT = 20;
constexpr std::uint64_t ECAM_SLOT_SHIFT = 15;
constexpr std::uint64_t ECAM_FUNCTION_SHIFT = 12;
constexpr std::uint64_t ECAM_OFFSET_MASK = 0xFFF;

bool valid_width(unsigned width) {
  return width == 1 || width == 2 || width == 4;
}

std::uint32_t width_mask(unsigned width) {
  // Width 4 is split off because shifting a 32-bit value by 32 is undefined. Width 2 gives (1 <<
  // 16) - 1 = 0xFFFF.
  return width >= 4 ? 0xFFFFFFFF : (1u << (8 * width)) - 1;
}

}  // namespace

PhysicalMemoryMap::PhysicalMemoryMap(std::vector<RomRegion> roms,
                                     std::optional<std::uint64_t> ecam_base, PciBus& bus)
    : roms_(std::move(roms)), ecam_base_(ecam_base), bus_(bus) {
  // The list is filled once, so the functions must have their models and BARs installed before the
  // map is built; one installed later would not be found. The pointers are borrowed from the bus.
  for (const auto& function : bus_.functions()) {
    if (function->decodes_registers()) decoders_.push_back(function.get());
  }
}

std::uint32_t PhysicalMemoryMap::read(std::uint64_t address, unsigned width) {
  const std::uint32_t mask = width_mask(width);
  if (!valid_width(width)) return mask;
  if (rom_at(address) != nullptr) return rom_read(address, width);
  if (in_ecam(address)) {
    std::uint16_t offset = 0;
    SimFunction* function = ecam_target(address, width, offset);
    if (function == nullptr) return mask;
    // read_config returns the whole dword, so the wanted bytes are shifted down: one byte at
    // offset 0x0E comes from bits 16 to 23.
    return (function->read_config(offset) >> (8 * (offset & 3))) & mask;
  }
  std::uint32_t offset = 0;
  if (SimFunction* function = register_target(address, width, offset)) {
    return function->read_register(offset, width) & mask;
  }
  return mask;
}

void PhysicalMemoryMap::write(std::uint64_t address, std::uint32_t value, unsigned width) {
  if (!valid_width(width) || rom_at(address) != nullptr) return;
  const std::uint32_t mask = width_mask(width);
  if (in_ecam(address)) {
    std::uint16_t offset = 0;
    if (SimFunction* function = ecam_target(address, width, offset)) {
      const unsigned shift = 8 * (offset & 3);
      // Value and mask move to the same byte lanes: 0x1234 written with width 2 at offset 0x06
      // becomes 0x12340000 under mask 0xFFFF0000.
      function->write_config(offset, (value & mask) << shift, mask << shift);
    }
    return;
  }
  std::uint32_t offset = 0;
  if (SimFunction* function = register_target(address, width, offset)) {
    function->write_register(offset, value & mask, width);
  }
}

const RomRegion* PhysicalMemoryMap::rom_at(std::uint64_t address) const {
  for (const RomRegion& rom : roms_) {
    if (rom.contains(address)) return &rom;
  }
  return nullptr;
}

std::uint32_t PhysicalMemoryMap::rom_read(std::uint64_t address, unsigned width) const {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    // Each byte is looked up by itself, so a read may run from one region into another; bytes
    // outside all regions read 0xFF.
    const RomRegion* rom = rom_at(address + i);
    const std::uint8_t byte = rom == nullptr ? 0xFF : rom->bytes[address + i - rom->base];
    value |= static_cast<std::uint32_t>(byte) << (8 * i);
  }
  return value;
}

bool PhysicalMemoryMap::in_ecam(std::uint64_t address) const {
  // Comparing the distance from the base avoids computing an end address that could overflow.
  return ecam_base_ && address >= *ecam_base_ && address - *ecam_base_ < ECAM_WINDOW_SIZE;
}

SimFunction* PhysicalMemoryMap::ecam_target(std::uint64_t address, unsigned width,
                                            std::uint16_t& offset) const {
  // Call only after in_ecam() has returned true, as the base is dereferenced unchecked.
  const std::uint64_t relative = address - *ecam_base_;
  offset = static_cast<std::uint16_t>(relative & ECAM_OFFSET_MASK);
  if ((offset & 3) + width > 4) return nullptr;
  const auto bus = static_cast<std::uint8_t>(relative >> ECAM_BUS_SHIFT);
  // The cast drops the bus bits. Relative address 0x2FA004 gives bus 2, devfn 0xFA (slot 31,
  // function 2) and offset 4.
  const auto devfn = static_cast<std::uint8_t>(relative >> ECAM_FUNCTION_SHIFT);
  static_assert(ECAM_SLOT_SHIFT - ECAM_FUNCTION_SHIFT == 3, "slot and function form the devfn");
  return bus_.find(bus, devfn);
}

SimFunction* PhysicalMemoryMap::register_target(std::uint64_t address, unsigned width,
                                                std::uint32_t& offset) const {
  for (SimFunction* function : decoders_) {
    // Asked anew on each access, since configuration writes can move or close the window. Where
    // windows overlap, the first function in the list wins.
    const auto window = function->register_window();
    if (!window || address < window->base) continue;
    const std::uint64_t relative = address - window->base;
    if (relative >= window->size) continue;
    // In a window of 0x40000 bytes, a dword at 0x3FFFE would end at 0x40002 and is refused without
    // trying the other functions.
    if (relative + width > window->size) return nullptr;
    offset = static_cast<std::uint32_t>(relative);
    return function;
  }
  return nullptr;
}

}  // namespace kvo::sim
