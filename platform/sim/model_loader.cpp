// SPDX-License-Identifier: MIT
// Reading the model part of a [[device]] table: model name, model keys, registers, eeprom.
#include <algorithm>
#include <bit>
#include <initializer_list>
#include <limits>

#include "sim/config_layout.h"
#include "sim/device_loader.h"
#include "sim/models/eeprom_store.h"

namespace kvo::sim::loader {
namespace {

// Held in 64 bits so that a parsed value is compared with the bound before it is narrowed to 32
// bits.
constexpr std::uint64_t U32_MAX = 0xFFFFFFFF;
// Bound for keys with no tighter limit: a TOML integer is a signed 64-bit number, so the file
// cannot hold a larger one.
constexpr std::uint64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t DEVICE_SPECIFIC_START = 0x40;  // model registers live past the header
constexpr std::uint64_t STANDARD_SPACE_LAST = 0xFC;    // and within the BIOS-reachable dwords
constexpr std::uint64_t MAX_PART_US = 60'000'000;      // a part's own times: a minute at most
constexpr std::uint64_t MAX_PAGE_SIZE = 256;           // the largest page of the 25xx parts

constexpr std::string_view WRITE_CYCLE_REPLACEMENT =
    "\"write_cycle_us\" (the virtual time one write cycle takes, in microseconds)";

struct ModelName {
  ModelKind kind;
  std::string_view name;
};
// Read in both directions, by kind_of from name to kind and by name_of from kind to name. A kind
// without a row cannot be chosen in a machine file and would show up as "none" in messages; the
// text of kind_of's error lists the names a second time, by hand.
constexpr ModelName MODEL_NAMES[] = {{ModelKind::none, "none"},
                                     {ModelKind::local_bus, "local-bus"},
                                     {ModelKind::switch_group, "switch"},
                                     {ModelKind::pcie_bridge, "pcie-bridge"},
                                     {ModelKind::p2p_bridge, "p2p-bridge"}};

// A device key that only some models take.
struct ModelKey {
  std::string_view key;
  ModelKind first;
  ModelKind second;  // same as first when only one model takes the key
};
// These rows decide which models refuse a key and which names model_key_names() lists, so a key
// added to one of the read_*_keys functions below needs a row here too.
constexpr ModelKey MODEL_KEYS[] = {
    {"control_register", ModelKind::local_bus, ModelKind::local_bus},
    {"command_us", ModelKind::switch_group, ModelKind::switch_group},
    {"stuck_command", ModelKind::switch_group, ModelKind::switch_group},
    {"width_override", ModelKind::switch_group, ModelKind::switch_group},
    {"flagged", ModelKind::switch_group, ModelKind::pcie_bridge},
    {"transfer_us", ModelKind::pcie_bridge, ModelKind::pcie_bridge},
    {"stuck_transfer", ModelKind::pcie_bridge, ModelKind::pcie_bridge},
    {"reported_width", ModelKind::pcie_bridge, ModelKind::pcie_bridge},
    {"eeprom_register", ModelKind::p2p_bridge, ModelKind::p2p_bridge},
    {"read_us", ModelKind::p2p_bridge, ModelKind::p2p_bridge},
    {"write_us", ModelKind::p2p_bridge, ModelKind::p2p_bridge},
    {"gate_register", ModelKind::p2p_bridge, ModelKind::p2p_bridge},
};

std::string name_of(ModelKind kind) {
  for (const ModelName& entry : MODEL_NAMES) {
    if (entry.kind == kind) return std::string(entry.name);
  }
  return "none";
}

// The comparison is exact, case included. Writing "none" gives the same kind as leaving the key
// out. The function has no return after fail_at, so it relies on that call not coming back.
ModelKind kind_of(const toml::node& node) {
  const std::string text = string_of(node, "\"model\"");
  for (const ModelName& entry : MODEL_NAMES) {
    if (entry.name == text) return entry.kind;
  }
  fail_at(node,
          "model \"" + text + "\" is not one of none, local-bus, switch, pcie-bridge, p2p-bridge");
}

// Fails at the first key of another model; `owners` names who may use it.
void reject_key(TableReader& table, std::string_view key, ModelKind model, std::string owners) {
  // The lookup goes to the underlying TOML table because the error points at the key itself, not
  // at its value. An absent key is no error.
  const auto found = table.table().find(key);
  if (found == table.table().end()) return;
  std::string text(1, '"');  // appended: g++ 12 at -O3 warns falsely on "\"" + string
  text += key;
  text += "\" is a key of " + owners + ", not of ";
  text +=
      model == ModelKind::none ? std::string("a device without model") : "model " + name_of(model);
  fail_at(found->first.source().begin, text);
}

// Keys are tried in the order of MODEL_KEYS, not of the file. With model "switch" and both
// transfer_us and control_register present, the message is about control_register. No row names
// ModelKind::none, so a device without a model refuses every key in the table.
void reject_other_models_keys(TableReader& device, ModelKind model) {
  for (const ModelKey& entry : MODEL_KEYS) {
    if (entry.first == model || entry.second == model) continue;
    std::string owners = "model " + name_of(entry.first);
    // Only a key with two owners gets the second name: "flagged" on a p2p-bridge is reported as a
    // key of "model switch and pcie-bridge".
    if (entry.second != entry.first) owners += " and " + name_of(entry.second);
    reject_key(device, entry.key, model, owners);
  }
}

// Reads a configuration register offset from 0x40 to 0xFC on a dword boundary. 0x54 passes, while
// 0x56 is in range but leaves 2 when divided by 4 and fails. An absent key returns the fallback
// without any check, so the caller must pass a valid one.
std::uint16_t config_register_key(TableReader& device, std::string_view key,
                                  std::uint16_t fallback) {
  const auto value = device.integer(key, DEVICE_SPECIFIC_START, STANDARD_SPACE_LAST, Radix::hex);
  if (!value) return fallback;
  if (*value % 4 != 0) {
    fail_at(*device.find(key),
            "\"" + std::string(key) + "\" " + hex(*value) + " is not a dword offset");
  }
  return static_cast<std::uint16_t>(*value);
}

// Only the first BAR matters, and an empty list passes because there is no type to check.
// desc.bars and desc.model must be filled in before this call; the model's name goes into the
// message.
void check_register_bar(TableReader& device, const DeviceDescription& desc) {
  if (desc.bars.empty() || desc.bars.front().type != BarType::io) return;
  device.fail("model " + name_of(desc.model) +
              " decodes its registers through BAR 0, which must be a memory BAR");
}

// The control register, given or by default, must lie inside a listed BAR 0: the same rule
// for both, so that writing the default out changes nothing.
void read_local_bus_keys(TableReader& device, DeviceDescription& desc) {
  check_register_bar(device, desc);
  const auto control = device.integer("control_register", 0, 0xFFFC, Radix::hex);
  // Null when the key is absent, which is why the code below tests it before pointing an error at
  // it.
  const toml::node* node = device.find("control_register");
  if (control && *control % 4 != 0) {
    fail_at(*node, "control_register " + hex(*control) + " is not a dword offset");
  }
  const std::uint64_t value = control.value_or(desc.keys.control_register);
  // A listed BAR of size 0x40 refuses an offset of 0x6C, while one of size 0x80 takes it. With no
  // BARs listed there is no size to compare with, and the check is skipped.
  if (!desc.bars.empty() && value >= desc.bars.front().size) {
    const std::string reason = "control_register " + hex(value) +
                               (control ? "" : " (the default)") + " lies outside BAR 0 (size " +
                               hex(desc.bars.front().size) + ")";
    // The error points at the key if it was written, otherwise at the BAR list that is too small
    // for the default, and at the device as a whole if neither node is found.
    const toml::node* at = node != nullptr ? node : device.find("bars");  // what is too small
    if (at != nullptr) fail_at(*at, reason);
    device.fail(reason);
  }
  desc.keys.control_register = static_cast<std::uint16_t>(value);
}

// Each absent key keeps the default already in ModelKeys, so the defaults are stated in one place
// only. The same pattern serves the other models' readers.
void read_switch_keys(TableReader& device, ModelKeys& keys) {
  keys.command_us =
      device.integer("command_us", 0, MAX_PART_US, Radix::decimal).value_or(keys.command_us);
  keys.stuck_command = device.boolean("stuck_command").value_or(keys.stuck_command);
  keys.width_override = device.boolean("width_override").value_or(keys.width_override);
  keys.flagged = device.boolean("flagged").value_or(keys.flagged);
}

void read_pcie_bridge_keys(TableReader& device, ModelKeys& keys) {
  keys.transfer_us =
      device.integer("transfer_us", 0, MAX_PART_US, Radix::decimal).value_or(keys.transfer_us);
  keys.stuck_transfer = device.boolean("stuck_transfer").value_or(keys.stuck_transfer);
  keys.reported_width = static_cast<std::uint8_t>(
      device.integer("reported_width", 0, 3, Radix::decimal).value_or(keys.reported_width));
  keys.flagged = device.boolean("flagged").value_or(keys.flagged);
}

// eeprom_register is read first because the gate is compared with its final value, whether that
// was given or is the default.
void read_p2p_bridge_keys(TableReader& device, ModelKeys& keys) {
  keys.eeprom_register = config_register_key(device, "eeprom_register", keys.eeprom_register);
  keys.read_us = device.integer("read_us", 0, I64_MAX, Radix::decimal).value_or(keys.read_us);
  keys.write_us = device.integer("write_us", 0, I64_MAX, Radix::decimal).value_or(keys.write_us);
  if (const toml::node* gate = device.find("gate_register")) {
    // An explicit 0 lies below the 0x40 that config_register_key demands, so it has to be taken
    // out before that call; gate_register then keeps its default of 0. This leaves the whole
    // function, so a key read after this block would be skipped for such a file.
    if (gate->is_integer() && gate->as_integer()->get() == 0) return;  // 0: no gate
    keys.gate_register = config_register_key(device, "gate_register", 0);
    // One dword cannot serve both purposes: with eeprom_register at 0x54, a gate_register of 0x54
    // is refused.
    if (keys.gate_register == keys.eeprom_register) {
      fail_at(*gate, "gate_register " + hex(keys.gate_register) + " is the eeprom_register");
    }
  }
}

void read_registers(TableReader& device, DeviceDescription& desc) {
  const toml::table* table = device.subtable("registers");
  if (table == nullptr) return;
  // Without a model nothing would hold the registers, so the table is an error rather than being
  // ignored. An empty table fails too.
  if (desc.model == ModelKind::none) device.fail("\"registers\" needs a model");
  for (const auto& [key, node] : *table) {
    const std::string name = "registers \"" + std::string(key.str()) + "\"";
    const auto offset = parse_number_key(key.str());
    // The order of the tests matters: offset may be dereferenced only once it is known to hold a
    // value. The key "0x76" parses but is 118, which is not a multiple of 4, and fails; "0x74" is
    // 116 and passes.
    if (!offset || *offset % 4 != 0 || *offset > U32_MAX) {
      fail_at(key.source().begin, name + " is not a dword offset (like \"0x74\")");
    }
    desc.registers[static_cast<std::uint32_t>(*offset)] =
        static_cast<std::uint32_t>(integer_of(node, name, 0, U32_MAX, Radix::hex));
  }
}

// Largest EEPROM a model can address, and the granule its size must be a multiple of.
struct EepromLimits {
  std::uint64_t max_size;
  std::uint64_t granule;
};

// Sizes are in bytes. The result depends on address_bits or address_bytes, so those keys must
// already be in `eeprom` when this is called.
EepromLimits eeprom_limits(ModelKind model, const EepromDescription& eeprom) {
  switch (model) {
    case ModelKind::local_bus:
      // Two to the power of address_bits words of 2 bytes each: 6 bits give 2 << 6 = 128 bytes, 8
      // bits give 512.
      return {std::uint64_t{2} << eeprom.address_bits, 2};
    case ModelKind::switch_group:  // 14-bit dword index, and what the part's address reaches
      // One address byte reaches 256 bytes and two reach 65536. Three would reach 16 MiB, but the
      // index of 16384 dwords caps the size at 65536.
      return {std::min<std::uint64_t>(0x10000, std::uint64_t{1} << (8 * eeprom.address_bytes)), 4};
    case ModelKind::pcie_bridge:
      return {std::uint64_t{1} << (8 * eeprom.address_bytes), 1};
    case ModelKind::p2p_bridge:
      return {0x100, 2};  // 8-bit byte address, 16-bit words
    case ModelKind::none:
      break;
  }
  // read_eeprom refuses a device without a model before it asks for limits. The granule of 1 keeps
  // the remainder in the size check defined even so.
  return {0, 1};
}

// Each key is first refused for the models that do not take it. The reads that follow can then run
// for every model: where a key does not belong it is absent, and the default stays.
void read_eeprom_part_keys(TableReader& table, ModelKind model, EepromDescription& eeprom) {
  if (model != ModelKind::local_bus) reject_key(table, "address_bits", model, "model local-bus");
  if (model != ModelKind::pcie_bridge && model != ModelKind::switch_group) {
    reject_key(table, "address_bytes", model, "model pcie-bridge or switch");
  }
  if (const auto bits = table.integer("address_bits", 6, 8, Radix::decimal)) {
    // The range 6 to 8 lets 7 through, so it is excluded separately.
    if (*bits == 7) fail_at(*table.find("address_bits"), "address_bits 7 is not 6 or 8");
    eeprom.address_bits = static_cast<std::uint8_t>(*bits);
  }
  eeprom.address_bytes = static_cast<std::uint8_t>(
      table.integer("address_bytes", 1, 3, Radix::decimal).value_or(eeprom.address_bytes));
  if (model != ModelKind::pcie_bridge && model != ModelKind::switch_group) {
    reject_key(table, "page_size", model, "model pcie-bridge or switch");
  }
  if (const auto page = table.integer("page_size", 1, MAX_PAGE_SIZE, Radix::decimal)) {
    // A power of two has exactly one bit set: 64 passes, 48 (32 + 16) does not. When the key is
    // absent page_size stays empty, which keeps "not given" distinct from a chosen page.
    if (!std::has_single_bit(*page)) {
      fail_at(*table.find("page_size"),
              "page_size " + std::to_string(*page) + " is not a power of two");
    }
    eeprom.page_size = static_cast<std::uint32_t>(*page);
  }
  if (model != ModelKind::pcie_bridge)
    reject_key(table, "block_protect", model, "model pcie-bridge");
  eeprom.block_protect = static_cast<std::uint8_t>(
      table.integer("block_protect", 0, 3, Radix::decimal).value_or(eeprom.block_protect));
}

// A byte offset of the part: an integer below its size; `what` names it in messages.
std::uint32_t part_offset(const toml::node& node, const std::string& what, std::uint32_t size) {
  const std::uint64_t offset = integer_of(node, what, 0, U32_MAX, Radix::hex);
  // The size itself is already outside: in a part of 256 bytes 0xFF is the last valid offset and
  // 0x100 fails. Since size has 32 bits, an offset that passes also fits the return type.
  if (offset >= size) {
    fail_at(node, what + " " + hex(offset) + " lies past the EEPROM's end (" +
                      std::to_string(size) + " bytes)");
  }
  return static_cast<std::uint32_t>(offset);
}

// Fails at the first of `keys` that the entry `name` lacks.
void require_keys(const TableReader& entry, const std::string& name,
                  std::initializer_list<std::string_view> keys) {
  // Callers run this before they dereference entry.find() for a required key, as find() gives null
  // for an absent one.
  for (const std::string_view key : keys) {
    if (entry.has(key)) continue;
    std::string what(1, '"');  // appended: g++ 12 at -O2 warns falsely on "\"" + string
    what += key;
    entry.fail(what + "\" is missing in " + name);
  }
}

// The entries of an array key, each read by `read_entry(node, name)`.
template <typename ReadEntry>
void read_entries(TableReader& part, std::string_view key, ReadEntry read_entry) {
  const toml::array* entries = part.array(key);
  if (entries == nullptr) return;
  std::size_t index = 0;
  for (const toml::node& node : *entries) {
    // The name carries the zero-based position, such as "read_fails_at[0]", so that a message
    // tells which entry is wrong.
    read_entry(node, std::string(key) + "[" + std::to_string(index++) + "]");
  }
}

// `read_fails_at` entries: an offset (every read fails), or { offset = N, after = K } (the
// first K reads succeed).
ReadFault read_fault(const toml::node& node, const std::string& name, std::uint32_t size) {
  // Anything but a table goes to part_offset as a plain offset, and a node that is no integer is
  // reported there. A bare 0x10 becomes offset 0x10 with after 0; { offset = 0x10, after = 2 }
  // lets two reads succeed and fails from the third on.
  if (!node.is_table()) return ReadFault{part_offset(node, name, size), 0};
  TableReader entry(*node.as_table(), name, {"offset", "after"});
  require_keys(entry, name, {"offset"});
  ReadFault fault;
  fault.offset = part_offset(*entry.find("offset"), name + " offset", size);
  fault.after = entry.integer("after", 0, I64_MAX, Radix::decimal).value_or(0);
  return fault;
}

// All three keys are required, and the mask starts at 1, so an entry without any stuck bit is
// refused.
StuckBits stuck_bits(const toml::node& node, const std::string& name, std::uint32_t size) {
  if (!node.is_table())
    fail_at(node, name + " must be a table ({ offset = N, mask = M, value = V })");
  TableReader entry(*node.as_table(), name, {"offset", "mask", "value"});
  require_keys(entry, name, {"offset", "mask", "value"});
  StuckBits stuck;
  stuck.offset = part_offset(*entry.find("offset"), name + " offset", size);
  stuck.mask = static_cast<std::uint8_t>(entry.required_integer("mask", 1, 0xFF, Radix::hex));
  stuck.value = static_cast<std::uint8_t>(entry.required_integer("value", 0, 0xFF, Radix::hex));
  // Keeps the rule that bits outside the mask are 0. With mask 0x0F the value 0x05 passes, while
  // 0x15 leaves 0x10 after the masking and fails.
  if ((stuck.value & ~stuck.mask) != 0) {
    fail_at(*entry.find("value"),
            name + " value " + hex(stuck.value) + " sets bits outside its mask " + hex(stuck.mask));
  }
  return stuck;
}

// Faults of single values, at byte offsets inside the part.
void read_value_faults(TableReader& part, const DeviceDescription& desc,
                       EepromDescription& eeprom) {
  // Offsets are checked against the size given or, without one, the model's default size. The size
  // and address keys must therefore be read before this runs. `eeprom` is passed separately
  // because desc.eeprom is not set yet.
  const std::uint32_t size = eeprom.size.value_or(default_eeprom_size(desc, eeprom));
  read_entries(part, "read_fails_at", [&](const toml::node& node, const std::string& name) {
    eeprom.read_fails_at.push_back(read_fault(node, name, size));
  });
  read_entries(part, "write_lost_at", [&](const toml::node& node, const std::string& name) {
    eeprom.write_lost_at.push_back(part_offset(node, name, size));
  });
  read_entries(part, "stuck_bits", [&](const toml::node& node, const std::string& name) {
    eeprom.stuck_bits.push_back(stuck_bits(node, name, size));
  });
}

void read_eeprom(TableReader& device, DeviceDescription& desc,
                 const std::filesystem::path& base_dir) {
  const toml::table* table = device.subtable("eeprom");
  // desc.eeprom stays empty here, which is different from an empty [eeprom] table: that one yields
  // a description filled with defaults.
  if (table == nullptr) return;
  if (desc.model == ModelKind::none) device.fail("\"eeprom\" needs a model");
  // Comes before the reader is given its list of accepted keys, which lacks busy_polls, so that
  // the old key is answered with its replacement.
  reject_retired_keys(*table, {{"busy_polls", WRITE_CYCLE_REPLACEMENT}});
  // The list holds the keys of all models together; read_eeprom_part_keys then refuses those that
  // the device's model does not take.
  TableReader part(*table, "eeprom",
                   {"image", "size", "address_bits", "address_bytes", "page_size", "present",
                    "write_protect", "block_protect", "write_cycle_us", "stuck_busy", "persist",
                    "read_fails_at", "write_lost_at", "stuck_bits"});
  EepromDescription eeprom;
  read_eeprom_part_keys(part, desc.model, eeprom);
  if (const auto image = part.string("image")) {
    // Joining an empty name to base_dir would give the folder itself, so it is refused first.
    if (image->empty()) fail_at(*part.find("image"), "eeprom image names no file");
    const std::filesystem::path path(*image);
    // A relative image is taken from base_dir, not from the working directory: "a.bin" with
    // base_dir "bench" becomes "bench/a.bin". An absolute path, or any path when base_dir is
    // empty, stays as written.
    eeprom.image = path.is_absolute() || base_dir.empty() ? path : base_dir / path;
  }
  const EepromLimits limits = eeprom_limits(desc.model, eeprom);
  if (const auto size = part.integer("size", 1, U32_MAX, Radix::decimal)) {
    // For a local-bus part with address_bits 6 the limits are 128 bytes in steps of 2, so 128
    // passes, 127 breaks the step and 256 is too large.
    if (*size > limits.max_size || *size % limits.granule != 0) {
      fail_at(*part.find("size"), "eeprom size " + std::to_string(*size) + " does not suit model " +
                                      name_of(desc.model) + " (a multiple of " +
                                      std::to_string(limits.granule) + " up to " +
                                      std::to_string(limits.max_size) + ")");
    }
    eeprom.size = static_cast<std::uint32_t>(*size);
  }
  eeprom.present = part.boolean("present").value_or(eeprom.present);
  eeprom.write_protect = part.boolean("write_protect").value_or(eeprom.write_protect);
  eeprom.write_cycle_us = part.integer("write_cycle_us", 0, MAX_PART_US, Radix::decimal)
                              .value_or(eeprom.write_cycle_us);
  eeprom.stuck_busy = part.boolean("stuck_busy").value_or(eeprom.stuck_busy);
  eeprom.persist = part.boolean("persist").value_or(eeprom.persist);
  read_value_faults(part, desc, eeprom);
  // Stored only after every key has passed, so a failure above leaves desc.eeprom as it was.
  desc.eeprom = eeprom;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Its views point at string literals, which stay valid as long.
const std::vector<std::string_view>& model_key_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> keys{"model", "registers", "eeprom"};
    for (const ModelKey& entry : MODEL_KEYS) keys.push_back(entry.key);
    return keys;
  }();
  return names;
}

// Takes the plain TOML table rather than a TableReader, so it can run before a reader for the
// device exists.
void reject_retired_model_keys(const toml::table& device) {
  reject_retired_keys(
      device, {{"command_polls",
                "\"command_us\" (the virtual time one controller command takes, in microseconds)"},
               {"transfer_polls",
                "\"transfer_us\" (the virtual time one SPI byte takes, in microseconds)"}});
}

void read_model(TableReader& device, DeviceDescription& desc,
                const std::filesystem::path& base_dir) {
  // The model is settled first, as every later step depends on desc.model. The caller must have
  // filled desc.bars by now, because the BAR checks below read it. Without the key desc.model
  // keeps the value it came with.
  if (const toml::node* model = device.find("model")) desc.model = kind_of(*model);
  // From here on no key of another model is present, so each reader below needs to look only at
  // its own keys.
  reject_other_models_keys(device, desc.model);
  switch (desc.model) {
    case ModelKind::local_bus:
      read_local_bus_keys(device, desc);
      break;
    case ModelKind::switch_group:
      check_register_bar(device, desc);
      read_switch_keys(device, desc.keys);
      break;
    case ModelKind::pcie_bridge:
      read_pcie_bridge_keys(device, desc.keys);
      break;
    case ModelKind::p2p_bridge:
      read_p2p_bridge_keys(device, desc.keys);
      break;
    case ModelKind::none:
      break;
  }
  // Both calls are made for a device without a model too, so that a "registers" or "eeprom" table
  // there is reported instead of being passed over.
  read_registers(device, desc);
  read_eeprom(device, desc, base_dir);
}

}  // namespace kvo::sim::loader
