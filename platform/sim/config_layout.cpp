// SPDX-License-Identifier: MIT
// Builds a function's initial configuration space from its machine-file keys.
#include "sim/config_layout.h"

#include <bit>

namespace kvo::sim {
namespace {

// Turns a device description into the dwords of a ConfigSpace, each with the bits that software
// may change. build_config_space() stores the presets first and then defines the built fields over
// them, since a later define() replaces the whole dword. Its helpers lay out the BARs and the PCI
// Express capability. built_field_at() names the dwords that presets may not simply take over, and
// the device loader checks presets against it, so it has to change together with
// build_config_space().
constexpr std::uint32_t READ_ONLY = 0;
constexpr std::uint32_t COMMAND_BITS = 0x0000FFFF;     // command register: plain storage
constexpr std::uint32_t HEADER_WRITABLE = 0xFF00FFFF;  // cache line, latency timer, BIST
constexpr std::uint32_t PCIE_CAPABILITY_VERSION = 1;
constexpr std::uint32_t LINK_SPEED_2_5GT = 1;

bool in_pcie_capability(const DeviceDescription& desc, std::uint16_t offset) {
  return desc.pcie && offset >= desc.pcie->offset &&
         offset < desc.pcie->offset + PCIE_CAPABILITY_SIZE;
}

void define_bars(ConfigSpace& config, const std::vector<BarDescription>& bars) {
  std::uint16_t offset = CFG_BAR0;
  for (const BarDescription& bar : bars) {
    // Clearing the bits below the size makes the usual probe work: for size 0x1000 the mask is
    // 0xFFFFF000, so writing all ones reads back 0xFFFFF000 plus the type bits, which stay
    // read-only. This needs a power-of-two size.
    const std::uint64_t mask = ~(bar.size - 1);
    if (bar.type == BarType::io) {
      config.define(offset, static_cast<std::uint32_t>(bar.address) | BAR_IO_SPACE,
                    static_cast<std::uint32_t>(mask) & 0xFFFFFFFC);
    } else {
      const std::uint32_t type_bits = (bar.type == BarType::mem64 ? BAR_MEMORY_64 : 0) |
                                      (bar.prefetchable ? BAR_PREFETCHABLE : 0);
      config.define(offset, static_cast<std::uint32_t>(bar.address) | type_bits,
                    static_cast<std::uint32_t>(mask) & 0xFFFFFFF0);
      // The second register holds the upper halves. For 8 GiB the low mask is 0 and the high one
      // 0xFFFFFFFE, so the size shows only in the upper register.
      if (bar.type == BarType::mem64) {
        offset += 4;
        config.define(offset, static_cast<std::uint32_t>(bar.address >> 32),
                      static_cast<std::uint32_t>(mask >> 32));
      }
    }
    offset += 4;
  }
}

// The command register's decoding enables as firmware leaves them: memory (bit 1) and I/O
// (bit 0) on where a BAR of that kind holds an address.
std::uint32_t firmware_decoding(const std::vector<BarDescription>& bars) {
  std::uint32_t command = 0;
  for (const BarDescription& bar : bars) {
    // An unassigned BAR enables nothing, so address 0 is not decoded on its behalf.
    if (bar.address == 0) continue;
    command |= bar.type == BarType::io ? COMMAND_IO_SPACE : COMMAND_MEMORY_SPACE;
  }
  return command;
}

void define_pcie_capability(ConfigSpace& config, const PcieDescription& pcie) {
  const std::uint16_t at = pcie.offset;
  const std::uint32_t payload = max_payload_code(pcie.max_payload);
  config.define(at,
                CAP_ID_PCI_EXPRESS | (PCIE_CAPABILITY_VERSION << 16) |
                    (static_cast<std::uint32_t>(pcie.port_type) << 20),
                READ_ONLY);
  config.define(at + PCIE_DEVICE_CAPABILITIES, payload, READ_ONLY);
  // The code that gives the supported size in bits 2:0 above is the size in use here, in bits 7:5:
  // 256 bytes gives 1 there and 0x20 here.
  config.define(at + PCIE_DEVICE_CONTROL, payload << 5, READ_ONLY);
  config.define(at + PCIE_LINK_CAPABILITIES,
                LINK_SPEED_2_5GT | (static_cast<std::uint32_t>(pcie.link_width) << 4) |
                    (static_cast<std::uint32_t>(pcie.port_number) << 24),
                READ_ONLY);
  // Link status is the upper half of its dword, hence the extra 16 bits of shift: width 4 gives
  // 0x00410000.
  config.define(at + PCIE_LINK_STATUS,
                (LINK_SPEED_2_5GT << 16) | (static_cast<std::uint32_t>(pcie.link_width) << 20),
                READ_ONLY);
}

}  // namespace

unsigned bar_register_count(std::uint8_t header_type) {
  return header_type == 1 ? 2 : 6;
}

unsigned bar_register_span(const BarDescription& bar) {
  return bar.type == BarType::mem64 ? 2 : 1;
}

// A power of two has as many trailing zero bits as its exponent: 256 is 2^8, so its code is 1. A
// size below 128 would wrap around, so callers must pass 128 or more.
std::uint32_t max_payload_code(std::uint32_t bytes) {
  return static_cast<std::uint32_t>(std::countr_zero(bytes)) - 7;
}

std::optional<std::string> built_field_at(const DeviceDescription& desc, std::uint16_t offset) {
  offset &= 0xFFC;
  // For a bridge the range ends after two registers, which leaves dword 0x18 with the bus numbers
  // open to a preset.
  const std::uint16_t bar_end = CFG_BAR0 + 4 * bar_register_count(desc.header_type);
  if (offset == CFG_ID) return "vendor and device";
  if (offset == CFG_CLASS_REVISION) return "revision and class";
  if (offset == CFG_HEADER) return "header_type";
  if (offset >= CFG_BAR0 && offset < bar_end)
    return "BAR " + std::to_string((offset - CFG_BAR0) / 4);
  if (offset == CFG_SUBSYSTEM) return "subsystem_vendor and subsystem";
  if (offset == CFG_CAPABILITY_POINTER && desc.pcie) return "the capability pointer";
  if (in_pcie_capability(desc, offset)) return "the PCI Express capability";
  // Dword 0xE0 is claimed even without an id_register, because build_config_space() then defines
  // it as 0; 0xE4 is claimed only when id_revision is given.
  if (offset == CFG_ID_REGISTER) return "id_register";
  if (offset == CFG_ID_REVISION && desc.id_revision) return "id_revision";
  return std::nullopt;
}

ConfigSpace build_config_space(const DeviceDescription& desc,
                               const std::vector<BarDescription>& bars, bool multi_function) {
  ConfigSpace config;
  for (const auto& [offset, value] : desc.config) config.define(offset, value, 0xFFFFFFFF);

  config.define(CFG_ID, desc.vendor | static_cast<std::uint32_t>(desc.device) << 16, READ_ONLY);
  const auto preset_status = desc.config.find(CFG_COMMAND_STATUS);
  // A preset replaces the derived decoding bits, even with 0, but cannot hide the capability list
  // while a pcie table exists.
  const std::uint32_t command_status =
      (preset_status == desc.config.end() ? firmware_decoding(bars) : preset_status->second) |
      (desc.pcie ? STATUS_CAPABILITY_LIST : 0);
  config.define(CFG_COMMAND_STATUS, command_status, COMMAND_BITS, STATUS_WRITE_ONE_CLEARS);
  config.define(CFG_CLASS_REVISION, desc.revision | desc.class_code << 8, READ_ONLY);
  // A preset gives the cache line size, latency timer and BIST; the keys the header type.
  const auto preset_header = desc.config.find(CFG_HEADER);
  config.define(
      CFG_HEADER,
      static_cast<std::uint32_t>(desc.header_type) << 16 |
          (multi_function ? HEADER_MULTI_FUNCTION : 0) |
          (preset_header == desc.config.end() ? 0 : preset_header->second & HEADER_WRITABLE),
      HEADER_WRITABLE);
  const unsigned bar_count = bar_register_count(desc.header_type);
  // Registers that no BAR takes stay 0 and read-only, so a probe finds nothing there. This has to
  // come before define_bars(), whose definitions replace these.
  for (unsigned i = 0; i < bar_count; ++i) config.define(CFG_BAR0 + 4 * i, 0, READ_ONLY);
  define_bars(config, bars);
  config.define(CFG_SUBSYSTEM,
                desc.subsystem_vendor | static_cast<std::uint32_t>(desc.subsystem) << 16,
                READ_ONLY);
  // Without a pcie table a preset may point at capabilities the file lays out itself.
  const auto preset_pointer = desc.config.find(CFG_CAPABILITY_POINTER);
  const std::uint32_t pointer = desc.pcie                             ? desc.pcie->offset
                                : preset_pointer != desc.config.end() ? preset_pointer->second
                                                                      : 0;
  config.define(CFG_CAPABILITY_POINTER, pointer, READ_ONLY);
  if (!in_pcie_capability(desc, CFG_ID_REGISTER)) {
    config.define(CFG_ID_REGISTER, desc.id_register.value_or(0), READ_ONLY);
  }
  if (desc.id_revision) config.define(CFG_ID_REVISION, *desc.id_revision, READ_ONLY);
  if (desc.pcie) define_pcie_capability(config, *desc.pcie);
  return config;
}

}  // namespace kvo::sim
