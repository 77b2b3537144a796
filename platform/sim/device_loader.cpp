// SPDX-License-Identifier: MIT
// Reading one [[device]] table: identity, BARs, PCI Express capability and configuration presets.
#include "sim/device_loader.h"

#include <bit>
#include <limits>

#include "sim/config_layout.h"

namespace kvo::sim::loader {
namespace {

// Turns one device table of a machine file into a LoadedDevice, checking each value as it is read
// and failing at the position of the offending node or key. read_device drives the work: it
// settles the location, then passes the same TableReader and the growing description through
// identity, BARs, PCI Express capability, presets and model. Later steps consult fields that
// earlier ones stored, so their order is part of the logic. Keys left out keep a default or leave
// an optional field empty.
constexpr std::uint64_t U8_MAX = 0xFF;
constexpr std::uint64_t U16_MAX = 0xFFFF;
constexpr std::uint64_t U24_MAX = 0xFFFFFF;
constexpr std::uint64_t U32_MAX = 0xFFFFFFFF;
constexpr std::uint8_t LAST_BUS = 0xFF;                 // the bus scan stops below it
constexpr std::uint64_t ABSENT_VENDOR = 0xFFFF;         // the vendor an empty slot reads as
constexpr std::uint64_t IO_SPACE_END = 0x10000;         // 64 KiB of I/O ports
constexpr std::uint64_t MEM32_SPACE_END = 0x100000000;  // 4 GiB
constexpr std::uint16_t DEVICE_SPECIFIC_START = 0x40;   // first dword after the header
constexpr std::uint16_t STANDARD_SPACE_END = 0x100;

// Joins the fixed keys with those from model_key_names(), so a key added to a model there is
// accepted here without a second list to maintain.
std::vector<std::string_view> device_keys() {
  std::vector<std::string_view> keys{
      "location",    "vendor", "device",      "revision",      "subsystem_vendor",
      "subsystem",   "class",  "header_type", "multifunction", "id_register",
      "id_revision", "config", "bars",        "pcie",          "vanishes_after"};
  const auto& model_keys = model_key_names();
  keys.insert(keys.end(), model_keys.begin(), model_keys.end());
  return keys;
}

// Nothing is returned after the last call, so the function depends on fail_at never coming back.
BarType bar_type_of(const toml::node& node) {
  const std::string text = string_of(node, "\"type\"");
  if (text == "mem32") return BarType::mem32;
  if (text == "mem64") return BarType::mem64;
  if (text == "io") return BarType::io;
  fail_at(node, "BAR type \"" + text + "\" is not one of mem32, mem64, io");
}

struct BarLimits {
  std::uint64_t min_size;
  std::uint64_t max_size;
  std::uint64_t space_end;  // the address space the BAR must fit in (0: 2^64)
};

// mem32 leaves the switch and shares the final return, so a value is returned on every path.
BarLimits limits_of(BarType type) {
  switch (type) {
    case BarType::io:
      return {4, 0x100, IO_SPACE_END};
    case BarType::mem64:
      // 2^62 is the largest power of two a signed 64-bit integer holds, and such integers are what
      // the size is read as. The end of this space, 2^64, does not fit the field, hence the 0.
      return {16, std::uint64_t{1} << 62, 0};
    case BarType::mem32:
      break;
  }
  return {16, 0x80000000, MEM32_SPACE_END};
}

// `index` is the number of the first register the BAR takes, not its place in the list, so
// messages name a BAR by its register.
BarDescription read_bar(const toml::node& node, unsigned index) {
  const std::string name = "BAR " + std::to_string(index);
  if (!node.is_table()) fail_at(node, "\"bars\" entries must be tables ({ size = ... })");
  TableReader bar_table(*node.as_table(), name, {"size", "address", "type", "prefetchable"});
  BarDescription bar;
  // The type comes before the size and address because it selects the limits both are checked
  // against.
  if (const toml::node* type = bar_table.find("type")) bar.type = bar_type_of(*type);
  const BarLimits limits = limits_of(bar.type);
  bar.size =
      bar_table.required_integer("size", 1, std::numeric_limits<std::int64_t>::max(), Radix::hex);
  // The dereference relies on required_integer having refused a table without a size.
  const toml::node& size_node = *bar_table.find("size");
  if (!std::has_single_bit(bar.size)) {
    fail_at(size_node, name + " size " + hex(bar.size) + " is not a power of two");
  }
  if (bar.size < limits.min_size || bar.size > limits.max_size) {
    fail_at(size_node, name + " size " + hex(bar.size) + " does not suit its type (" +
                           hex(limits.min_size) + " to " + hex(limits.max_size) + ")");
  }
  bar.address =
      bar_table.integer("address", 0, std::numeric_limits<std::int64_t>::max(), Radix::hex)
          .value_or(0);
  // Placement is checked only for an address the file gives; without one the address stays 0. A
  // BAR of size 0x1000 at 0xFEB00800 leaves a remainder of 0x800 and is refused.
  if (const toml::node* address = bar_table.find("address")) {
    if (bar.address % bar.size != 0) {
      fail_at(*address, name + " address " + hex(bar.address) + " is not aligned to its size " +
                            hex(bar.size));
    }
    // The sum cannot wrap: the address is below 2^63 and the size at most 2^62. The end is
    // exclusive, so a mem32 BAR of 0x1000 at 0xFFFFF000 reaches exactly 0x100000000 and still
    // fits.
    if (limits.space_end != 0 && bar.address + bar.size > limits.space_end) {
      fail_at(*address, name + " address " + hex(bar.address) + " does not fit below " +
                            hex(limits.space_end));
    }
  }
  if (const auto prefetchable = bar_table.boolean("prefetchable")) {
    if (*prefetchable && bar.type == BarType::io) {
      fail_at(*bar_table.find("prefetchable"), name + " is an I/O BAR and cannot be prefetchable");
    }
    bar.prefetchable = *prefetchable;
  }
  return bar;
}

// Counts registers, not entries: a mem64 BAR followed by a mem32 one are named BAR 0 and BAR 2 and
// take three registers, too many for a bridge, which has two.
void read_bars(TableReader& device, LoadedDevice& loaded) {
  const toml::array* bars = device.array("bars");
  if (bars == nullptr) return;
  unsigned registers = 0;
  for (const toml::node& node : *bars) {
    loaded.desc.bars.push_back(read_bar(node, registers));
    // Pushed in step with desc.bars, so the same index finds a BAR and its position in the file.
    loaded.bar_at.push_back(node.source().begin);
    registers += bar_register_span(loaded.desc.bars.back());
  }
  const unsigned limit = bar_register_count(loaded.desc.header_type);
  if (registers > limit) {
    fail_at(*bars, "\"bars\" take " + std::to_string(registers) + " BAR registers; header type " +
                       hex(loaded.desc.header_type) + " has " + std::to_string(limit));
  }
}

// Needs desc.pcie to be set. Both the capability and the identification registers start on dword
// boundaries, so testing a register's first byte is enough; a capability that ends just below 0xE0
// passes.
void check_identification_overlap(const DeviceDescription& desc, const toml::node& offset_node) {
  const std::uint16_t start = desc.pcie->offset;
  const std::uint16_t end = start + PCIE_CAPABILITY_SIZE;
  const auto inside = [&](std::uint16_t offset) { return offset >= start && offset < end; };
  const std::string range = hex(start) + ".." + hex(end - 1);
  if (desc.id_register && inside(CFG_ID_REGISTER)) {
    fail_at(offset_node, "the PCI Express capability at " + range + " overlaps id_register (0xe0)");
  }
  if (desc.id_revision && inside(CFG_ID_REVISION)) {
    fail_at(offset_node, "the PCI Express capability at " + range + " overlaps id_revision (0xe4)");
  }
}

void read_pcie(TableReader& device, DeviceDescription& desc) {
  const toml::table* table = device.subtable("pcie");
  if (table == nullptr) return;
  TableReader pcie(*table, "pcie",
                   {"port_type", "port_number", "link_width", "max_payload", "offset"});
  PcieDescription result;
  result.port_type = static_cast<std::uint8_t>(
      pcie.integer("port_type", 0, 0xF, Radix::decimal).value_or(result.port_type));
  result.port_number = static_cast<std::uint8_t>(
      pcie.integer("port_number", 0, U8_MAX, Radix::decimal).value_or(result.port_number));
  result.link_width = static_cast<std::uint8_t>(
      pcie.integer("link_width", 0, 0x3F, Radix::decimal).value_or(result.link_width));
  result.max_payload = static_cast<std::uint32_t>(
      pcie.integer("max_payload", 128, 4096, Radix::decimal).value_or(result.max_payload));
  // The range alone would let 384 through; the single-bit test refuses it. It also runs on the
  // default, which must be a power of two because the error path dereferences the key's node.
  if (!std::has_single_bit(result.max_payload)) {
    fail_at(*pcie.find("max_payload"), "max_payload " + std::to_string(result.max_payload) +
                                           " is not one of 128, 256, 512, 1024, 2048, 4096");
  }
  // The highest offset at which the whole capability still ends within the first 256 bytes.
  const std::uint64_t last = STANDARD_SPACE_END - PCIE_CAPABILITY_SIZE;
  result.offset = static_cast<std::uint16_t>(
      pcie.integer("offset", DEVICE_SPECIFIC_START, last, Radix::hex).value_or(result.offset));
  const toml::node* offset_node = pcie.find("offset");
  // The default offset must be a multiple of 4, since offset_node is null when the key is absent.
  if (result.offset % 4 != 0) {
    fail_at(*offset_node, "pcie offset " + hex(result.offset) + " is not a dword offset");
  }
  // Stored before the overlap check, which reads it from desc. If the default offset causes the
  // clash, the error points at the pcie table instead.
  desc.pcie = result;
  check_identification_overlap(desc, offset_node != nullptr ? *offset_node : *table);
}

// built_field_at judges each dword from the description so far, so identity, BARs and capability
// must already be in it.
void read_config_presets(TableReader& device, DeviceDescription& desc) {
  const toml::table* table = device.subtable("config");
  if (table == nullptr) return;
  for (const auto& [key, node] : *table) {
    const std::string name = "config \"" + std::string(key.str()) + "\"";
    const auto offset = parse_number_key(key.str());
    if (!offset) fail_at(key.source().begin, name + " is not a number (like \"0xA0\")");
    // 0xA2 fails the first test and 0x1000 the second; 0xFFC is the last offset accepted. The cast
    // to 16 bits below therefore loses nothing.
    if (*offset % 4 != 0 || *offset >= CONFIG_SPACE_SIZE) {
      fail_at(key.source().begin, name + " is not a dword offset below 0x1000");
    }
    const auto dword = static_cast<std::uint16_t>(*offset);
    const auto field = built_field_at(desc, dword);
    // Dword 0x0C may give the bytes around the header type, which stays header_type's.
    if (field && dword != CFG_HEADER) {
      fail_at(key.source().begin, name + " holds " + *field + ", which the machine builds");
    }
    const auto value = static_cast<std::uint32_t>(integer_of(node, name, 0, U32_MAX, Radix::hex));
    // Only the header dword gets here with a field set. There 0x00000010 is accepted, while
    // 0x00800010 is refused for the 0x80 in bits 23:16.
    if (field && (value & HEADER_TYPE_FIELD) != 0) {
      fail_at(key.source().begin,
              name + " holds " + *field + " in bits 23:16, which the machine builds");
    }
    desc.config[dword] = value;
  }
}

void read_identity(TableReader& device, DeviceDescription& desc) {
  desc.vendor =
      static_cast<std::uint16_t>(device.required_integer("vendor", 0, U16_MAX, Radix::hex));
  // The range above admits 0xFFFF so that this value gets a message of its own.
  if (desc.vendor == ABSENT_VENDOR) {
    fail_at(*device.find("vendor"), "vendor 0xffff is what an empty slot reads as");
  }
  desc.device =
      static_cast<std::uint16_t>(device.required_integer("device", 0, U16_MAX, Radix::hex));
  desc.revision = static_cast<std::uint8_t>(
      device.integer("revision", 0, U8_MAX, Radix::hex).value_or(desc.revision));
  desc.subsystem_vendor = static_cast<std::uint16_t>(
      device.integer("subsystem_vendor", 0, U16_MAX, Radix::hex).value_or(0));
  desc.subsystem =
      static_cast<std::uint16_t>(device.integer("subsystem", 0, U16_MAX, Radix::hex).value_or(0));
  desc.class_code = static_cast<std::uint32_t>(
      device.integer("class", 0, U24_MAX, Radix::hex).value_or(desc.class_code));
  // Stops at 0x7F because bit 7 of the header type byte is the multi-function flag, which has its
  // own key.
  desc.header_type =
      static_cast<std::uint8_t>(device.integer("header_type", 0, 0x7F, Radix::hex).value_or(0));
  desc.multifunction = device.boolean("multifunction").value_or(false);
  // Left empty when the key is absent, which differs from a given 0: only a register that is
  // present counts in the overlap check.
  if (const auto id = device.integer("id_register", 0, U32_MAX, Radix::hex)) {
    desc.id_register = static_cast<std::uint32_t>(*id);
  }
  if (const auto revision = device.integer("id_revision", 0, U8_MAX, Radix::hex)) {
    desc.id_revision = static_cast<std::uint8_t>(*revision);
  }
  desc.vanishes_after =
      device.integer("vanishes_after", 0, std::numeric_limits<std::int64_t>::max(), Radix::decimal);
}

}  // namespace

LoadedDevice read_device(const toml::table& table, const std::filesystem::path& base_dir) {
  reject_retired_model_keys(table);
  TableReader device(table, "[[device]]", device_keys());
  LoadedDevice loaded;
  const toml::node* location = device.find("location");
  if (location == nullptr) device.fail("\"location\" is missing in [[device]]");
  loaded.desc.location = location_of(*location, "location");
  loaded.location_at = location->source().begin;
  if (loaded.desc.location.bus == LAST_BUS) {
    fail_at(*location, "location \"" + location_text(loaded.desc.location) +
                           "\": bus 0xff is never scanned (the scan covers buses 0 to 254)");
  }
  // Identity goes first: read_bars needs header_type for its register limit, and read_pcie needs
  // id_register and id_revision for the overlap check.
  read_identity(device, loaded.desc);
  read_bars(device, loaded);
  read_pcie(device, loaded.desc);
  read_config_presets(device, loaded.desc);
  read_model(device, loaded.desc, base_dir);
  return loaded;
}

}  // namespace kvo::sim::loader
