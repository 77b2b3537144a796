// SPDX-License-Identifier: MIT
// Rows of the property and find messages: request fields in, handler results out.
#include "device_scan.h"
#include "message_table.h"
#include "property_handlers.h"
#include "service.h"

namespace kvo::service {
namespace {

// Both results are cleared by the handler when no entry matches, so a failed lookup returns zeros
// in the low 32 bits of param and the low 8 bits of value. The bits above them survive.
void chip_type_get(ServiceRequest& request) {
  std::uint32_t chip_type = 0;
  std::uint8_t revision = 0;
  request.status = chip_type_get_handler(device_list(), request.locator, chip_type, revision);
  request.param = with_low<32>(request.param, chip_type);
  request.value = with_low<8>(request.value, revision);
}

// The casts drop the higher bits: a value of 0x1FF arrives as revision 0xFF, which asks the
// handler to derive the revision.
void chip_type_set(ServiceRequest& request) {
  request.status = chip_type_set_handler(device_list(), request.locator,
                                         static_cast<std::uint32_t>(request.param),
                                         static_cast<std::uint8_t>(request.value));
}

void pcie_properties_get(ServiceRequest& request) {
  // Loaded first because the handler leaves the record alone when there is no device; the store
  // below then puts back the bytes that were sent.
  auto properties = payload_record<PcieProperties>(request);
  request.status = pcie_properties_get_handler(device_list(), request.locator, properties);
  store_payload_record(request, properties);
}

// The low byte of param goes in as the wanted match and comes back as whatever the handler left in
// index, on success and failure alike.
void device_find(ServiceRequest& request) {
  auto index = static_cast<std::uint8_t>(request.param);
  request.status = device_find_handler(device_list(), request.locator, index);
  request.param = with_low<8>(request.param, index);
}

// Only the low byte of param selects the BAR, so 0x102 means index 2. After a refused index the
// payload goes back as it came.
void bar_properties_get(ServiceRequest& request) {
  auto properties = payload_record<BarProperties>(request);
  request.status = bar_properties_get_handler(device_list(), request.locator,
                                              static_cast<std::uint8_t>(request.param), properties);
  store_payload_record(request, properties);
}

void bar_map(ServiceRequest& request) {
  std::uint64_t address = request.value;  // through a local: the packed field is misaligned
  request.status = bar_map_handler(device_list(), request.locator,
                                   static_cast<std::uint8_t>(request.param), &address);
  request.value = address;
}

void bar_unmap(ServiceRequest& request) {
  request.status =
      bar_unmap_handler(device_list(), request.locator, static_cast<std::uint32_t>(request.value));
}

// Splits the 64-bit address in param into halves: 0x100000004 gives low 4 and high 1. The buffer
// address stays whole for the null check. Status is the only field that changes.
void block_transfer(ServiceRequest& request, bool read) {
  const auto buffer = payload_record<std::uint64_t>(request, BLOCK_BUFFER_OFFSET);
  const auto byte_count = payload_record<std::uint32_t>(request, BLOCK_COUNT_OFFSET);
  request.status = block_transfer_handler(
      static_cast<std::uint32_t>(request.param), static_cast<std::uint32_t>(request.param >> 32),
      buffer, byte_count, static_cast<std::uint32_t>(request.value), read);
}

void block_read(ServiceRequest& request) {
  block_transfer(request, true);
}
void block_write(ServiceRequest& request) {
  block_transfer(request, false);
}

}  // namespace

// Codes without a row keep the null pointer of the value-initialised table, and dispatch_request
// answers them with STATUS_UNSUPPORTED.
void add_property_messages(MessageTable& table) {
  table[MSG_CHIP_TYPE_GET] = chip_type_get;
  table[MSG_CHIP_TYPE_SET] = chip_type_set;
  table[MSG_PCIE_PROPERTIES_GET] = pcie_properties_get;
  table[MSG_DEVICE_FIND] = device_find;
  table[MSG_BAR_PROPERTIES_GET] = bar_properties_get;
  table[MSG_BAR_MAP] = bar_map;
  table[MSG_BAR_UNMAP] = bar_unmap;
  table[MSG_BLOCK_READ] = block_read;
  table[MSG_BLOCK_WRITE] = block_write;
}

}  // namespace kvo::service
