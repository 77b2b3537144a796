// SPDX-License-Identifier: MIT
// The catalogue: every fact the layers know of each KVO chip, one row per chip type, and of
// each EEPROM link, one row per protocol. The predicates in chip_type.h, the identification,
// the register routing, the EEPROM protocols, the CRC, the program's file layouts, the capture
// and the bench's models all read their facts from here.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "eeprom_link.h"

namespace kvo {

// How the service talks to the chip's serial EEPROM: each value names one protocol table of
// the EEPROM engine, one part model of the bench and one row of EEPROM_LINKS.
enum class EepromProtocol : int { none, config_register, spi, controller, microwire };

namespace links {

inline constexpr std::uint16_t CONTROL_0x6C = 0x6C;  // local-bus control register, commonly
inline constexpr std::uint16_t CONFIG_EEPROM_0x54 = 0x54;
inline constexpr std::uint32_t SPI_CONTROL = 0x1004;        // the SPI master in the window
inline constexpr std::uint32_t CONTROLLER_CONTROL = 0x260;  // command and status; data at 0x264

// The 93Cx6 pins of the local-bus control register, bits 24 to 28.
inline constexpr LinkPins MICROWIRE_PINS{1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 28};

}  // namespace links

// One row per protocol: the link as its chips have it unless their catalogue row says more
// (a control register, address bits, a gate).
inline constexpr auto EEPROM_LINKS = std::to_array<EepromLink>({
    {.protocol = EepromProtocol::config_register,
     .space = LinkSpace::configuration,
     .control_register = links::CONFIG_EEPROM_0x54,
     .native_bytes = 2,
     .part_bytes = 256,  // an 8-bit byte address
     .bench_model = "p2p-bridge"},
    {.protocol = EepromProtocol::spi,
     .space = LinkSpace::config_window,
     .control_register = links::SPI_CONTROL,
     .native_bytes = 2,
     .size_rule = PartSize::address_bytes,
     .part_bytes = 8192,
     .address_bytes = 2,
     .small_page = 8,  // the smallest page of the common 25xx parts of each size
     .page = 16,
     .bench_model = "pcie-bridge"},
    {.protocol = EepromProtocol::controller,
     .space = LinkSpace::switch_space,
     .control_register = links::CONTROLLER_CONTROL,
     .native_bytes = 4,
     .part_bytes = 16384,  // what the controller's dword index reaches
     .address_bytes = 2,
     .bench_model = "switch"},
    {.protocol = EepromProtocol::microwire,
     .space = LinkSpace::local_space,
     .control_register = links::CONTROL_0x6C,
     .pins = links::MICROWIRE_PINS,
     .native_bytes = 4,
     .word_order = WordOrder::high_half_first,
     .size_rule = PartSize::word_address,
     .address_bits = 8,
     .bench_model = "local-bus"},
});

// The row of a protocol; an empty link (protocol none) for none.
[[nodiscard]] constexpr EepromLink link_of(EepromProtocol protocol) {
  for (const EepromLink& row : EEPROM_LINKS) {
    if (row.protocol == protocol) return row;
  }
  return {};
}

using ChipType = std::uint32_t;  // 16-bit code in a 32-bit field; 0 = not a KVO chip

inline constexpr std::uint16_t KVO_VENDOR_ID = 0x2C6F;
inline constexpr std::uint16_t BRIDGE_VENDOR_ID = 0x4D17;  // PCI-to-PCI bridge family IDs

enum class ChipFamily { local_bus_bridge, pcie_bridge, pcie_switch, p2p_bridge };

// Where the chip's internal registers are reached.
enum class RegisterPath {
  none,
  config_window,  // index/data window in configuration space (registers 0x1000..0x1064)
  switch_space,   // BAR 0 of the switch group's head, a window per port
  local_space,    // the chip's own BAR 0, offsets 0..0x1FF
};

// How the program moves the EEPROM to and from a file.
enum class FileTransfer { refused, register_image, whole_eeprom };

// When a PCI ID pair names the chip: always, or by a fact the scan reads beside it.
enum class IdCondition {
  always,
  header_type_zero,   // header type 0
  bridge_mode_3,      // header type not 0, bits 3..0 of configuration dword 0xA0 equal 3
  bridge_mode_other,  // header type not 0, those bits not 3
  revision_0x20,      // Revision ID 0x20
  revision_other,     // any other Revision ID
};

struct PciId {
  std::uint16_t vendor = 0;  // 0: unused slot
  std::uint16_t device = 0;
  IdCondition when = IdCondition::always;
};

inline constexpr std::size_t MAX_PCI_IDS = 6;
using PciIds = std::array<PciId, MAX_PCI_IDS>;

// Where the chip revision code comes from.
enum class RevisionSource {
  revision_id,          // the Revision ID r, through `codes`, else `otherwise` (or r itself)
  local_register,       // the low byte of local register 0x74
  local_stepping_code,  // local register 0x74: 0x0A gives 0xAB when r's low digit is 0xB,
                        // else 0xAA; 0x0C gives 0xAC; any other value its low byte
};

struct RevisionCode {
  std::uint8_t revision_id;
  std::uint8_t code;
};

inline constexpr std::size_t MAX_REVISION_CODES = 4;

struct RevisionRule {
  RevisionSource source = RevisionSource::revision_id;
  std::array<RevisionCode, MAX_REVISION_CODES> codes{};
  std::size_t code_count = 0;
  bool has_otherwise = false;  // false: a Revision ID without a code stays as it is
  std::uint8_t otherwise = 0;
};

// The register image, the chip's own ("KVO") portion of the EEPROM.
struct RegisterImage {
  std::uint16_t bytes = 0;
  std::uint16_t large_bytes = 0;         // from `large_from_revision` on; 0: one size only
  std::uint8_t large_from_revision = 0;  // chip revision code of the larger image
  unsigned value_width = 0;              // 4: 32-bit values; 2: 16-bit EEPROM words
  bool has_crc = false;                  // a CRC dword follows the image, at offset `bytes`
};

// The local-bus bridges' control register, which drives the Microwire pins and the reset.
struct LocalControl {
  std::uint16_t control_register = 0;  // offset in the local register space; 0: none
  unsigned address_bits = 0;           // Microwire word address bits, 6 or 8
};

// The PCI-to-PCI bridges' EEPROM control register in configuration space.
struct ConfigEeprom {
  std::uint16_t control_register = 0;  // 0: none
  bool gated = false;                  // works only while the gate dword's enable bit is set
};

// The EEPROM facts beside the protocol: where the probe writes and who takes an address width.
struct EepromFacts {
  std::uint16_t probe_offset = 0;  // dword the probe complements; CRC chips: the one after it
  // The protocol whose address-width setting the width message reaches; none: refused.
  EepromProtocol width_protocol = EepromProtocol::none;
};

struct ChipInfo {
  ChipType type = 0;
  ChipFamily family = ChipFamily::local_bus_bridge;
  PciIds pci_ids{};  // how the scan recognises the chip without an identification register
  RevisionRule revision{};
  RegisterPath registers = RegisterPath::none;
  EepromProtocol eeprom = EepromProtocol::none;
  FileTransfer transfer = FileTransfer::refused;
  RegisterImage image{};
  LocalControl local{};
  ConfigEeprom config_eeprom{};
  EepromFacts eeprom_facts{};
  bool settable = true;  // the chip-type message may assign it to a function by hand
  // Largest EEPROM the chip's protocol can address, in bytes; a file longer than this cannot
  // be loaded. SPI chips: with two address bytes (one address byte reaches
  // catalogue::SPI_ONE_BYTE_REACH).
  std::uint32_t eeprom_reach = 0;
};

namespace catalogue {

constexpr PciIds kvo_ids(std::initializer_list<std::uint16_t> devices) {
  PciIds ids{};
  std::size_t i = 0;
  for (std::uint16_t device : devices) ids[i++] = {KVO_VENDOR_ID, device, IdCondition::always};
  return ids;
}

constexpr RevisionRule revision_codes(std::initializer_list<RevisionCode> codes) {
  RevisionRule rule;
  for (const RevisionCode& c : codes) rule.codes[rule.code_count++] = c;
  return rule;
}

constexpr RevisionRule revision_codes_else(std::initializer_list<RevisionCode> codes,
                                           std::uint8_t otherwise) {
  RevisionRule rule = revision_codes(codes);
  rule.has_otherwise = true;
  rule.otherwise = otherwise;
  return rule;
}

constexpr RevisionRule revision_from(RevisionSource source) {
  RevisionRule rule;
  rule.source = source;
  return rule;
}

constexpr RegisterImage word_image(std::uint16_t bytes) {
  return {bytes, 0, 0, 2, false};
}

constexpr RegisterImage crc_image(std::uint16_t bytes) {
  return {bytes, 0, 0, 4, true};
}

// What each protocol can address: Microwire 2 bytes per word address, SPI 16-bit offsets
// (one address byte: 256), the controller 0x4000 bytes, the configuration register 8 bits.
constexpr std::uint32_t microwire_reach(unsigned address_bits) {
  return 2u << address_bits;
}
inline constexpr std::uint32_t SPI_REACH = 0x10000;
inline constexpr std::uint32_t SPI_ONE_BYTE_REACH = 0x100;
inline constexpr std::uint32_t CONTROLLER_REACH = 0x4000;
inline constexpr std::uint32_t CONFIG_REGISTER_REACH = 0x100;

inline constexpr std::uint16_t CONTROL_0x6C = 0x6C;
inline constexpr std::uint16_t CONTROL_0x50 = 0x50;

// A local-bus bridge; its EEPROM hangs on pins of the local control register (Microwire
// unless `protocol` names another link on those pins).
constexpr ChipInfo local_bus_chip(ChipType type, PciIds ids, RevisionRule revision,
                                  std::uint16_t image_bytes, LocalControl local,
                                  EepromProtocol protocol = EepromProtocol::microwire) {
  return {
      type,
      ChipFamily::local_bus_bridge,
      ids,
      revision,
      RegisterPath::local_space,
      protocol,
      FileTransfer::register_image,
      word_image(image_bytes),
      local,
      {},
      {0x88, EepromProtocol::none},
      true,
      local.address_bits != 0 ? microwire_reach(local.address_bits) : part_size(link_of(protocol))};
}

// The SPI link reads the recorded address width on its next access.
constexpr ChipInfo spi_chip(ChipType type, RevisionRule revision) {
  return {type,
          ChipFamily::pcie_bridge,
          kvo_ids({static_cast<std::uint16_t>(type)}),
          revision,
          RegisterPath::config_window,
          EepromProtocol::spi,
          FileTransfer::whole_eeprom,
          {},
          {},
          {},
          {0x10, EepromProtocol::spi},
          true,
          SPI_REACH};
}

// The switches' controllers take an address-width override; the 0x2353's does not.
constexpr ChipInfo controller_chip(ChipType type, ChipFamily family, FileTransfer transfer,
                                   RegisterImage image = {}) {
  return {type,
          family,
          kvo_ids({static_cast<std::uint16_t>(type)}),
          {},
          RegisterPath::switch_space,
          EepromProtocol::controller,
          transfer,
          image,
          {},
          {},
          {0x100,
           family == ChipFamily::pcie_switch ? EepromProtocol::controller : EepromProtocol::none},
          true,
          CONTROLLER_REACH};
}

constexpr ChipInfo p2p_chip(ChipType type, PciIds ids, RevisionRule revision, ConfigEeprom eeprom) {
  return {type,
          ChipFamily::p2p_bridge,
          ids,
          revision,
          RegisterPath::none,
          eeprom.control_register != 0 ? EepromProtocol::config_register : EepromProtocol::none,
          FileTransfer::refused,
          {},
          {},
          eeprom,
          {0x50, EepromProtocol::none},
          true,
          eeprom.control_register != 0 ? CONFIG_REGISTER_REACH : 0};
}

constexpr PciId K(std::uint16_t device) {
  return {KVO_VENDOR_ID, device, IdCondition::always};
}
constexpr PciId B(std::uint16_t device, IdCondition when = IdCondition::always) {
  return {BRIDGE_VENDOR_ID, device, when};
}

inline constexpr ConfigEeprom EEPROM_AT_0x54{0x54, false};
inline constexpr ConfigEeprom EEPROM_AT_0x54_GATED{0x54, true};
inline constexpr ConfigEeprom EEPROM_AT_0xC8{0xC8, false};

// The 0x2353 image grows from revision code 0xBA on.
inline constexpr RegisterImage IMAGE_2353{888, 1004, 0xBA, 4, true};

}  // namespace catalogue

// One row per chip type. Adding a chip: one row here, and its transfer row in
// tests/e2e/e2e_machine.h; everything else follows from the row.
inline constexpr auto CHIP_CATALOGUE = [] {
  using namespace catalogue;
  using enum IdCondition;
  using enum ChipFamily;
  using enum FileTransfer;
  using enum RevisionSource;
  return std::to_array<ChipInfo>({
      // Local-bus bridges: Microwire EEPROM on the local control register.
      local_bus_chip(0x4712, kvo_ids({0x4712, 0x1C58, 0x1D47}), revision_codes_else({}, 0xAA), 136,
                     {CONTROL_0x50, 8}),
      local_bus_chip(0x4721, kvo_ids({0x4721, 0x2B36}), revision_codes_else({{2, 2}}, 1), 100,
                     {CONTROL_0x50, 6}),
      local_bus_chip(0x4726, kvo_ids({0x4726, 0x0B31, 0x2E19, 0x7A13}),
                     revision_from(local_stepping_code), 88, {CONTROL_0x6C, 8}),
      local_bus_chip(0x4728, kvo_ids({0x4728, 0x2F64, 0x2F75}), revision_from(local_register), 100,
                     {CONTROL_0x6C, 8}),
      local_bus_chip(0x4743, kvo_ids({0x4743, 0x0723, 0x0318}), revision_from(local_register), 88,
                     {CONTROL_0x6C, 6}),
      local_bus_chip(0x4328, kvo_ids({0x4328, 0x6E25, 0x6E38}), revision_from(local_register), 100,
                     {CONTROL_0x6C, 8}),
      local_bus_chip(0x5160, kvo_ids({0x5160, 0x5D27}), revision_codes_else({}, 0xAA), 100,
                     {CONTROL_0x6C, 8}),
      // PCI Express bridges: SPI EEPROM behind the configuration window, whole-EEPROM files.
      spi_chip(0x2350, revision_codes({{0x10, 0xAA}, {0x20, 0xBA}, {0x21, 0xBB}})),
      spi_chip(0x2351, revision_codes_else({}, 0xAA)),
      // The PCI Express bridge and the switches with the EEPROM controller in switch space.
      controller_chip(0x2353, pcie_bridge, register_image, IMAGE_2353),
      controller_chip(0x2614, pcie_switch, register_image, crc_image(7740)),
      controller_chip(0x2620, pcie_switch, register_image, crc_image(12176)),
      controller_chip(0x2621, pcie_switch, register_image, crc_image(7740)),
      controller_chip(0x2622, pcie_switch, register_image, crc_image(7740)),
      controller_chip(0x2631, pcie_switch, register_image, crc_image(12176)),
      controller_chip(0x2632, pcie_switch, whole_eeprom),
      controller_chip(0x2645, pcie_switch, register_image, crc_image(12176)),
      controller_chip(0x2646, pcie_switch, whole_eeprom),
      controller_chip(0x2658, pcie_switch, whole_eeprom),
      controller_chip(0x2659, pcie_switch, whole_eeprom),
      // PCI-to-PCI bridges: EEPROM behind a configuration register; no file transfer.
      p2p_chip(0x3802, {B(0x0058, bridge_mode_other)}, revision_codes_else({{0x12, 0xAA}}, 0xDA),
               {}),
      p2p_chip(0x3813, {B(0x0059, revision_other), B(0x00D9, revision_other)},
               revision_codes({{4, 0xBB}}), EEPROM_AT_0x54),
      p2p_chip(0x3814, {B(0x0058, bridge_mode_3)},
               revision_codes({{0x13, 0xBA}, {0x14, 0xCA}, {0x15, 0xCC}, {0x16, 0xDA}}),
               EEPROM_AT_0xC8),
      p2p_chip(0x3816, {B(0x005B)}, revision_codes({{4, 0xBB}}), EEPROM_AT_0x54),
      p2p_chip(0x3819, {B(0x0065)}, revision_codes({{1, 0xDA}}), EEPROM_AT_0xC8),
      p2p_chip(0x3916, {B(0x0057), B(0x0058, header_type_zero)}, revision_codes({{4, 0xBB}}),
               EEPROM_AT_0x54_GATED),
      p2p_chip(0x3523, {B(0x0059, revision_0x20), B(0x00D9, revision_0x20)},
               revision_codes({{0x20, 0xAA}}), EEPROM_AT_0x54),
      p2p_chip(0x3741, {K(0x3741), B(0x0064)}, revision_codes({{2, 0xBB}}), EEPROM_AT_0x54),
      p2p_chip(0x3762, {K(0x3762), K(0x3763), K(0x3764), B(0x005D), B(0x005E)},
               revision_codes({{2, 0xBB}}), EEPROM_AT_0x54_GATED),
  });
}();

// The row of a chip type, or nullptr for a type the catalogue does not hold (0 among them).
[[nodiscard]] constexpr const ChipInfo* find_chip(ChipType type) {
  if (type == 0) return nullptr;
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    if (chip.type == type) return &chip;
  }
  return nullptr;
}

// What the layers know of a chip type that no row holds, by its code range (type AND 0xFF00):
// a function the identification register names 0x26xx groups with the switches, and the
// width message reaches the EEPROM controller of 0x26xx and 0x29xx types.
struct ChipRange {
  ChipType high_byte = 0;
  bool switch_group = false;
  EepromProtocol width_protocol = EepromProtocol::none;
};

inline constexpr ChipType CHIP_RANGE_MASK = 0xFF00;

inline constexpr auto CHIP_RANGES = std::to_array<ChipRange>({
    {0x2600, true, EepromProtocol::controller},
    {0x2900, false, EepromProtocol::controller},
});

// The range facts of a type no row holds; nullptr for a listed type or a range none describes.
[[nodiscard]] constexpr const ChipRange* find_chip_range(ChipType type) {
  if (find_chip(type) != nullptr) return nullptr;
  for (const ChipRange& range : CHIP_RANGES) {
    if ((type & CHIP_RANGE_MASK) == range.high_byte) return &range;
  }
  return nullptr;
}

// The register image's size for the chip's revision code.
[[nodiscard]] constexpr std::uint16_t image_bytes(const ChipInfo& chip, std::uint8_t revision) {
  const RegisterImage& image = chip.image;
  if (image.large_bytes != 0 && revision >= image.large_from_revision) return image.large_bytes;
  return image.bytes;
}

// Offset of the image CRC dword, right after the image; 0 for a chip without CRC.
[[nodiscard]] constexpr std::uint16_t crc_offset(const ChipInfo& chip, std::uint8_t revision) {
  return chip.image.has_crc ? image_bytes(chip, revision) : 0;
}

// The dword the EEPROM probe complements: on CRC chips the one right after the stored CRC.
[[nodiscard]] constexpr std::uint16_t probe_offset(const ChipInfo& chip, std::uint8_t revision) {
  if (const std::uint16_t crc = crc_offset(chip, revision); crc != 0) {
    return static_cast<std::uint16_t>(crc + 4);
  }
  return chip.eeprom_facts.probe_offset;
}

// The chip's EEPROM link: its protocol's row with what the chip's own row adds (the
// local-bus control register and address bits, the configuration EEPROM register and its
// gate). An empty link for a chip without EEPROM protocol.
[[nodiscard]] constexpr EepromLink eeprom_link(const ChipInfo& chip) {
  EepromLink link = link_of(chip.eeprom);
  if (chip.local.control_register != 0) link.control_register = chip.local.control_register;
  if (chip.local.address_bits != 0) link.address_bits = chip.local.address_bits;
  if (chip.config_eeprom.control_register != 0) {
    link.control_register = chip.config_eeprom.control_register;
  }
  link.gated = chip.config_eeprom.gated;
  return link;
}

// The link a message reaches `protocol` through on a chip type: the chip's own when that is
// its protocol, else the protocol's row (a type no row holds, or the width message's
// controller of a code range).
[[nodiscard]] constexpr EepromLink eeprom_link_for(ChipType type, EepromProtocol protocol) {
  const ChipInfo* chip = find_chip(type);
  if (chip != nullptr && chip->eeprom == protocol) return eeprom_link(*chip);
  return link_of(protocol);
}

static_assert(part_size(eeprom_link(*find_chip(0x4743))) == 128);
static_assert(part_size(eeprom_link(*find_chip(0x4726))) == 512);
static_assert(eeprom_link(*find_chip(0x4712)).control_register == 0x50);

}  // namespace kvo
