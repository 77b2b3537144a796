// SPDX-License-Identifier: MIT
// Handlers that describe a device: chip type, PCI Express and BAR properties, block check.
#include "property_handlers.h"

#include "config_access.h"
#include "device_scan.h"
#include "pci_header.h"
#include "register_access.h"

namespace kvo::service {
namespace {

constexpr std::uint8_t REVISION_FROM_HARDWARE = 0xFF;  // set handler: derive the revision

// The size for payload code 0; each higher code doubles it.
constexpr std::uint32_t SMALLEST_PAYLOAD = 128;
// Written to a BAR to size it: address bits that the device does not decode read back as 0.
constexpr std::uint32_t BAR_SIZE_PROBE = 0xFFFFFFFF;

std::uint32_t read_config(const DeviceEntry& entry, std::uint16_t offset) {
  return hw::cfg_read(entry.locator.bus, entry.locator.slot, entry.locator.function, offset);
}
void write_config(const DeviceEntry& entry, std::uint16_t offset, std::uint32_t value) {
  (void)hw::pci_cfg_write(entry.locator.bus, entry.locator.slot, entry.locator.function, offset,
                          value);
}

// BAR indexes a header type provides: 6 for an endpoint, 2 for a bridge, none otherwise.
unsigned bar_count(std::uint8_t header_type) {
  // A bridge header keeps bus numbers and forwarding windows where an endpoint has BARs 2 to 5, so
  // a larger count here would let probe_bar write all ones over those registers.
  if (header_type == 0) return 6;
  if (header_type == 1) return 2;
  return 0;
}

// Reads the BAR, sizes it with all ones and restores it; fills the record.
void probe_bar(const DeviceEntry& entry, unsigned index, BarProperties& record) {
  // BARs are dwords in a row, so index 2 lies 8 bytes after the first.
  const auto offset = static_cast<std::uint16_t>(CFG_BAR0 + 4 * index);
  // The order matters: the original value must be saved before the all-ones write and put back
  // after the read-back. In between, the BAR does not hold the device's real address.
  const std::uint32_t value = read_config(entry, offset);
  write_config(entry, offset, BAR_SIZE_PROBE);
  const std::uint32_t probe = read_config(entry, offset);
  write_config(entry, offset, value);
  record.bar_value = value;
  record.is_io = (value & BAR_IO_SPACE) != 0;
  record.is_prefetchable = (value & BAR_PREFETCHABLE) != 0;
  record.is_64bit = (value & BAR_MEMORY_64) != 0;
  // The low bits of a BAR are flags, not address, and I/O and memory BARs have different ones.
  // They must be masked off both the base and the probe.
  const std::uint32_t mask = record.is_io ? IO_BAR_ADDRESS_MASK : MEMORY_BAR_ADDRESS_MASK;
  record.base_address = value & mask;
  // The two's complement of the writable address bits is the size: a masked probe of 0xFFFF0000
  // gives 0x10000, or 64 KiB. A BAR that is not implemented reads 0 and gives size 0.
  record.size = static_cast<std::uint32_t>(0u - (probe & mask));
}

}  // namespace

// The code sits in bits 5 to 7. A register value of 0x40 holds code 2, and 128 << 2 is 512 bytes.
std::uint32_t pcie_max_payload_bytes(std::uint32_t device_control) {
  const std::uint32_t code = (device_control >> 5) & 0x7;
  return code <= LARGEST_PAYLOAD_CODE ? SMALLEST_PAYLOAD << code : 0;
}

// A code that the catalogue lacks is refused just like a known chip that is not settable. Zero has
// to be let through before the lookup.
bool is_settable_chip_type(std::uint32_t chip_type) {
  if (chip_type == 0) return true;  // 0: identify the function again
  const ChipInfo* chip = find_chip(chip_type);
  return chip != nullptr && chip->settable;
}

// Answers from the stored entry without reading the hardware, so it reports what
// chip_type_set_handler last put there.
StatusCode chip_type_get_handler(DeviceList& list, const DeviceLocator& locator,
                                 std::uint32_t& chip_type, std::uint8_t& revision) {
  const DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) {
    chip_type = 0;
    revision = 0;
    return STATUS_NO_DEVICE;
  }
  chip_type = entry->chip_type;
  revision = entry->chip_revision;
  return STATUS_SUCCESS;
}

// Both checks come before the first assignment, so a refused request leaves the entry as it was.
StatusCode chip_type_set_handler(DeviceList& list, const DeviceLocator& locator,
                                 std::uint32_t chip_type, std::uint8_t revision) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  if (!is_settable_chip_type(chip_type)) return STATUS_BAD_VALUE;
  // Stored before the branches, so that identify_chip and normalize_chip_revision receive an entry
  // that already holds the requested type.
  entry->chip_type = chip_type;
  // With type 0 the revision argument is ignored, even when it is not 0xFF.
  if (chip_type == 0) {
    identify_chip(*entry);
  } else if (revision == REVISION_FROM_HARDWARE) {
    normalize_chip_revision(*entry);
  } else {
    entry->chip_revision = revision;
  }
  return STATUS_SUCCESS;
}

// A device without the PCI Express capability is a success, reported as a zeroed record with
// PORT_TYPE_NONE. Only a missing device leaves the caller's record untouched.
StatusCode pcie_properties_get_handler(DeviceList& list, const DeviceLocator& locator,
                                       PcieProperties& properties) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  // Offset 0 can stand for "not found" because the configuration header begins there, so no
  // capability can.
  const std::uint16_t cap = hw::find_capability(*entry, hw::CAP_ID_PCI_EXPRESS);
  if (cap == 0) {
    properties = PcieProperties{};
    properties.port_type = PORT_TYPE_NONE;
    return STATUS_SUCCESS;
  }
  const auto at = [cap](std::uint16_t reg) { return static_cast<std::uint16_t>(cap + reg); };
  // The capabilities register is the upper half of its dword, so its port type field, bits 4 to 7,
  // starts at bit 20. A dword of 0x00420010 gives type 4.
  properties.port_type =
      static_cast<std::uint8_t>((read_config(*entry, at(PCIE_CAPABILITIES)) >> 20) & 0xF);
  properties.max_payload_size =
      pcie_max_payload_bytes(read_config(*entry, at(PCIE_DEVICE_CONTROL)));
  properties.port_number = static_cast<std::uint8_t>(
      read_config(*entry, at(PCIE_LINK_CAPABILITIES)) >> LINK_PORT_NUMBER_SHIFT);
  // Link Status is also an upper half; its width field starts at bit 4, hence 20 again. A status
  // of 0x1043 gives a width of 4 lanes.
  properties.link_width =
      static_cast<std::uint8_t>((read_config(*entry, at(PCIE_LINK_STATUS)) >> 20) & 0x3F);
  // Kept in the list entry as well, so a query changes the shared device list.
  entry->port_number = properties.port_number;
  return STATUS_SUCCESS;
}

StatusCode bar_properties_get_handler(DeviceList& list, const DeviceLocator& locator,
                                      std::uint8_t index, BarProperties& properties) {
  DeviceEntry* entry = find_entry(list, locator);
  if (entry == nullptr) return STATUS_NO_DEVICE;
  // An endpoint accepts indexes 0 to 5 and a bridge 0 and 1. The check must come before bars is
  // indexed.
  if (index >= bar_count(entry->header_type)) return STATUS_BAD_INDEX;
  BarProperties& record = entry->bars[index].properties;
  // The record in the entry is a cache, and a zero bar_value means that it is not filled. The
  // first query probes the hardware and later ones reuse the result, but a BAR that reads 0 is
  // probed again each time.
  if (record.bar_value == 0) probe_bar(*entry, index, record);
  properties = record;
  return STATUS_SUCCESS;
}

// Nothing is looked up or written, so the caller's address keeps its value and an unknown device
// gets this status too.
StatusCode bar_map_handler(DeviceList&, const DeviceLocator&, std::uint8_t, std::uint64_t*) {
  return STATUS_UNSUPPORTED;
}

StatusCode bar_unmap_handler(DeviceList&, const DeviceLocator&, std::uint32_t) {
  return STATUS_UNSUPPORTED;
}

StatusCode block_transfer_handler(std::uint32_t address_low, std::uint32_t address_high,
                                  std::uint64_t buffer, std::uint32_t byte_count,
                                  std::uint32_t access_type, bool read) {
  (void)address_high;
  (void)read;
  // Comes first, so a null buffer is reported even when the access type is also unknown.
  if (buffer == 0) return STATUS_NULL_ARGUMENT;
  switch (access_type) {
    case ACCESS_8:
      return STATUS_SUCCESS;
    case ACCESS_16:
      // The low half is enough for this test, since the high half adds only multiples of 4 GiB.
      // Address 0x1002 passes here but fails the 32-bit check. The address is judged before the
      // size, and a count of 0 passes.
      if (address_low % 2 != 0) return STATUS_BAD_ADDRESS;
      return byte_count % 2 != 0 ? STATUS_BAD_SIZE : STATUS_SUCCESS;
    case ACCESS_32:
      if (address_low % 4 != 0) return STATUS_BAD_ADDRESS;
      return byte_count % 4 != 0 ? STATUS_BAD_SIZE : STATUS_SUCCESS;
    default:
      return STATUS_BAD_ACCESS_TYPE;
  }
}

}  // namespace kvo::service
