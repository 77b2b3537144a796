// SPDX-License-Identifier: MIT
// Records carried in the request payload: PCI Express, BAR and region properties, and the
// EEPROM diagnosis.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvo {

inline constexpr std::uint8_t PORT_TYPE_NONE = 0xFF;     // no PCI Express capability
inline constexpr std::uint8_t PORT_TYPE_DOWNSTREAM = 6;  // switch downstream port

// How the EEPROM address width in use was settled (zero: not yet).
enum EepromWidthSource : std::uint8_t {
  WIDTH_UNSETTLED = 0,  // no access has needed it yet
  WIDTH_SET = 1,        // given by the address-width message
  WIDTH_PROBED = 2,     // told apart by a read-only probe of the part
  WIDTH_DEFAULT = 3,    // the probe could not tell (an erased part reads alike at every width)
};

// Why the last EEPROM access of an entry gave up (zero: it did not).
enum EepromFault : std::uint8_t {
  FAULT_NONE = 0,
  FAULT_BUSY = 1,           // the part stayed busy: it never reported ready
  FAULT_NO_COMPLETION = 2,  // the link or controller never completed a transfer
};
#pragma pack(push, 4)
struct PcieProperties {
  std::uint8_t port_type;    // Device/Port Type, 0xFF without a PCI Express capability
  std::uint8_t port_number;  // Link Capabilities port number
  std::uint8_t link_width;   // negotiated link width
  std::uint8_t reserved_3;
  std::uint32_t reserved_4;
  std::uint32_t max_payload_size;  // bytes; 0 for a reserved encoding
};

struct BarProperties {
  std::uint32_t bar_value;       // BAR as read before the size probe; 0 while not filled
  std::uint64_t base_address;    // bar_value without its flag bits
  std::uint64_t size;            // decoded size in bytes
  std::uint8_t is_io;            // bit 0 of bar_value
  std::uint8_t is_prefetchable;  // bit 3 of bar_value
  std::uint8_t is_64bit;         // bit 2 of bar_value
  std::uint8_t reserved_23;
};

struct RegionDescriptor {
  std::uint64_t mapped_address;
  std::uint64_t aux_address;
  std::uint64_t region_address;
  std::uint32_t region_size;
};

// What the EEPROM engine knows of a chip's EEPROM after an access failed.
struct EepromDiagnosis {
  std::uint8_t fault;         // EepromFault of the last read or write
  std::uint8_t status_known;  // 1: status_byte holds the part's status register
  std::uint8_t status_byte;   // the part's status register (25xx: bits 3:2 block protect)
  std::uint8_t width;         // address bytes the link sends; 0 for a link without a width
  std::uint8_t width_source;  // EepromWidthSource of that width
  std::uint8_t probed_width;  // with a fresh probe asked for: 1 to 3, 0 when it cannot tell
  std::uint8_t reserved_6;
  std::uint8_t reserved_7;
};
#pragma pack(pop)

static_assert(sizeof(PcieProperties) == 12);
static_assert(offsetof(PcieProperties, port_number) == 1);
static_assert(offsetof(PcieProperties, link_width) == 2);
static_assert(offsetof(PcieProperties, max_payload_size) == 8);

static_assert(sizeof(BarProperties) == 24);
static_assert(offsetof(BarProperties, base_address) == 4);
static_assert(offsetof(BarProperties, size) == 12);
static_assert(offsetof(BarProperties, is_io) == 20);
static_assert(offsetof(BarProperties, is_prefetchable) == 21);
static_assert(offsetof(BarProperties, is_64bit) == 22);

static_assert(sizeof(RegionDescriptor) == 28);
static_assert(offsetof(RegionDescriptor, aux_address) == 8);
static_assert(offsetof(RegionDescriptor, region_address) == 16);
static_assert(offsetof(RegionDescriptor, region_size) == 24);

static_assert(sizeof(EepromDiagnosis) == 8);
static_assert(offsetof(EepromDiagnosis, status_byte) == 2);
static_assert(offsetof(EepromDiagnosis, width_source) == 4);
static_assert(offsetof(EepromDiagnosis, probed_width) == 5);

enum AccessType : std::uint32_t { ACCESS_8 = 0, ACCESS_16 = 1, ACCESS_32 = 2 };

enum EepromPresence : std::uint32_t {
  EEPROM_ABSENT = 0,
  EEPROM_PRESENT = 1,
  EEPROM_PRESENT_FLAGGED = 2,
};

}  // namespace kvo
