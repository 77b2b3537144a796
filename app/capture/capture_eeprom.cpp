// SPDX-License-Identifier: MIT
// A KVO chip's bench model, chosen by its EEPROM link, and its EEPROM read for a capture.
#include "capture_eeprom.h"

#include <cstdio>
#include <string_view>

#include "capture_toml.h"
#include "chip_type.h"
#include "exit_codes.h"
#include "interrupts.h"
#include "kvo_library.h"
#include "pci_config_registers.h"
#include "platform.h"

namespace kvo::app {
namespace {

constexpr std::uint32_t LOCAL_REVISION_REGISTER = 0x74;  // local-bus revision code
constexpr unsigned REPORTED_WIDTH_SHIFT = 23;  // SPI control bits 24:23: address bytes, 0 = none
constexpr std::uint16_t GATE_REGISTER = 0xD8;  // the gated chips' enable dword

constexpr std::uint32_t SWITCH_REGISTERS_END = 0x268;  // the EEPROM controller's last dword
constexpr std::uint16_t WINDOW_INDEX = 0x84;           // 0x2350/0x2351: register - 0x1000
constexpr std::uint16_t WINDOW_DATA = 0x88;            // 0x2350/0x2351: the indexed register
constexpr std::uint32_t WINDOW_FIRST = 0x1000;
constexpr std::uint32_t WINDOW_LAST_INDEX = 0x64;
constexpr std::uint32_t GATE_ENABLE = 1u << 6;  // gate dword: the EEPROM register works

// RAII: the function opened through the service.
class OpenChip {
 public:
  explicit OpenChip(const DeviceLocator& locator) {
    opened_ = open_device(&locator, &handle_) == STATUS_SUCCESS;
  }
  ~OpenChip() {
    if (opened_) (void)close_device(&handle_);
  }
  OpenChip(const OpenChip&) = delete;
  OpenChip& operator=(const OpenChip&) = delete;
  [[nodiscard]] bool opened() const { return opened_; }
  DeviceHandle* handle() { return &handle_; }

 private:
  DeviceHandle handle_{};
  bool opened_ = false;
};

bool has_assigned_memory_bar0(const CapturedFunction& function) {
  return !function.bars.empty() && function.bars.front().index == 0 &&
         function.bars.front().space != platform::BarSpace::io &&
         function.bars.front().address != 0;
}

constexpr std::uint8_t PORT_TYPE_UPSTREAM = 5;  // PCI Express switch upstream port

// The chip's EEPROM link, as its catalogue row describes it; an empty one for another function.
EepromLink link_of_function(const CapturedFunction& function) {
  const ChipInfo* chip = find_chip(function.chip_type);
  return chip != nullptr ? eeprom_link(*chip) : EepromLink{};
}

struct NamedModel {
  const char* name;  // as the machine file and the link rows write it
  CaptureModel model;
};

constexpr NamedModel CAPTURE_MODELS[] = {
    {"local-bus", CaptureModel::local_bus},
    {"switch", CaptureModel::switch_group},
    {"pcie-bridge", CaptureModel::pcie_bridge},
    {"p2p-bridge", CaptureModel::p2p_bridge},
};

// The bench's model is the one the chip's EEPROM link names.
CaptureModel model_of(const CapturedFunction& function) {
  const std::string_view name = link_of_function(function).bench_model;
  CaptureModel model = CaptureModel::none;
  for (const NamedModel& row : CAPTURE_MODELS) {
    if (name == row.name) model = row.model;
  }
  // The controller sits in the register space of the function whose BAR 0 holds it; the other
  // ports of a switch are plain functions.
  if (model == CaptureModel::switch_group && !has_assigned_memory_bar0(function)) {
    return CaptureModel::none;
  }
  return model;
}

std::string hex_of(std::uint64_t value, int digits = 1) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Why the model's registers in BAR 0 cannot be built as captured; empty when they can.
std::string bar0_conflict(const CapturedFunction& function, CaptureModel model,
                          std::uint32_t registers_end) {
  const std::optional<BenchBar0> bar0 = bench_bar0(function, model_bar0_size(model));
  // The model would add a BAR 0 of its own that the function does not have.
  if (!bar0) return "it shows no BAR 0 for the model's registers";
  if (bar0->io) return "its BAR 0 is an I/O BAR, where the model cannot decode its registers";
  if (bar0->size >= registers_end) return {};
  return "its BAR 0 (" + hex_of(bar0->size) + " bytes) does not reach the model's register " +
         hex_of(registers_end - 4, 2);
}

// The configuration dwords the model answers itself.
std::vector<std::uint16_t> owned_dwords(const CapturedModel& model, const EepromLink& link) {
  const auto control = static_cast<std::uint16_t>(link.control_register);
  switch (model.model) {
    case CaptureModel::pcie_bridge:
      return {WINDOW_INDEX, WINDOW_DATA};
    case CaptureModel::p2p_bridge:
      if (link.gated) return {control, GATE_REGISTER};
      return {control};
    case CaptureModel::local_bus:
    case CaptureModel::switch_group:
    case CaptureModel::none:
      break;
  }
  return {};
}

// Whether the model shows the captured value of its own dword once loaded: the window index
// and the EEPROM and gate registers start at their preset; the window's data is the register
// the index selects (a `registers` entry, see set_window_register); a shut gate hides the
// EEPROM register.
bool model_shows(const CapturedFunction& function, const EepromLink& link, std::uint16_t offset) {
  const std::uint32_t value = function.dword(offset).value_or(0);
  if (offset == WINDOW_DATA && link.space == LinkSpace::config_window) {
    const std::uint32_t index = function.dword(WINDOW_INDEX).value_or(0);
    return index <= WINDOW_LAST_INDEX || value == 0xFFFFFFFF;
  }
  if (link.gated && offset == link.control_register) {
    const bool open = (function.dword(GATE_REGISTER).value_or(0) & GATE_ENABLE) != 0;
    return open || value == 0;
  }
  return true;
}

// Why the chip's model cannot be built over what was captured of its function; empty when
// it can. The captured configuration wins over the model.
std::string model_conflict(const CapturedFunction& function, const CapturedModel& model,
                           const EepromLink& link) {
  if (model.model == CaptureModel::local_bus) {
    return bar0_conflict(function, model.model, link.control_register + 4);
  }
  if (model.model == CaptureModel::switch_group) {
    return bar0_conflict(function, model.model, SWITCH_REGISTERS_END);
  }
  const std::optional<ConfigSpan> pcie = bench_pcie_span(function);
  for (const std::uint16_t offset : owned_dwords(model, link)) {
    if (pcie && offset >= pcie->first && offset < pcie->end) {
      return "its register at " + hex_of(offset, 2) + " would lie over the PCI Express capability";
    }
    if (!model_shows(function, link, offset)) {
      return "its register at " + hex_of(offset, 2) + " would hide the value captured there";
    }
  }
  return {};
}

// The model's keys are written only where the chip's link differs from its protocol's row.
void set_local_bus_keys(const EepromLink& link, DeviceHandle* handle, CapturedModel& model) {
  const auto control = static_cast<std::uint16_t>(link.control_register);
  if (control != link_of(link.protocol).control_register) model.control_register = control;
  if (link.address_bits != 0) model.address_bits = link.address_bits;
  model.size = part_size(link);
  if (handle == nullptr) return;
  StatusCode status = STATUS_FAILED;
  const std::uint32_t revision = read_register(handle, LOCAL_REVISION_REGISTER, &status);
  if (status == STATUS_SUCCESS && revision != 0)
    model.registers[LOCAL_REVISION_REGISTER] = revision;
}

// The window's data dword shows the register its index selects: captured as that register,
// so the bench's window shows it too (the SPI master shows its own state).
void set_window_register(const CapturedFunction& function, const EepromLink& link,
                         CapturedModel& model) {
  const std::uint32_t index = function.dword(WINDOW_INDEX).value_or(0);
  const std::uint32_t data = function.dword(WINDOW_DATA).value_or(0);
  if (index > WINDOW_LAST_INDEX || data == 0) return;
  const std::uint32_t reg = WINDOW_FIRST + (index & ~3u);
  if (reg != link.control_register) model.registers[reg] = data;
}

void set_pcie_bridge_keys(const EepromLink& link, DeviceHandle* handle, CapturedModel& model) {
  StatusCode status = STATUS_FAILED;
  const std::uint32_t control =
      handle == nullptr ? 0 : read_register(handle, link.control_register, &status);
  const unsigned reported = status == STATUS_SUCCESS ? (control >> REPORTED_WIDTH_SHIFT) & 3u : 0;
  if (reported != 0) model.reported_width = static_cast<std::uint8_t>(reported);
  model.address_bytes = reported != 0 ? reported : link.address_bytes;
  model.size = part_size(link, *model.address_bytes);
}

void set_p2p_bridge_keys(const EepromLink& link, CapturedModel& model) {
  const auto reg = static_cast<std::uint16_t>(link.control_register);
  if (reg != link_of(link.protocol).control_register) model.eeprom_register = reg;
  if (link.gated) model.gate_register = GATE_REGISTER;
  model.size = part_size(link);
}

// The presence the chip reports, without writing: the configuration-register chips can tell
// only by writing their EEPROM, so theirs counts as present (an absent one reads erased).
void read_presence(CapturedModel& model, DeviceHandle* handle) {
  if (model.model == CaptureModel::p2p_bridge) return;
  StatusCode status = STATUS_FAILED;
  const std::uint32_t presence = check_eeprom_present(handle, &status);
  if (status != STATUS_SUCCESS) {
    model.reachable = false;
    return;
  }
  model.present = presence != EEPROM_ABSENT;
  model.flagged =
      presence == EEPROM_PRESENT_FLAGGED &&
      (model.model == CaptureModel::switch_group || model.model == CaptureModel::pcie_bridge);
}

void put_little_endian(std::vector<std::uint8_t>& image, std::uint32_t offset, std::uint32_t value,
                       unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i)
    image[offset + i] = static_cast<std::uint8_t>(value >> 8 * i);
}

enum class ImageRead { done, failed, lost, interrupted };

// Reads the whole EEPROM in the width its protocol moves; stops at the first failed read, or
// between two values once a signal came.
ImageRead read_image(const EepromLink& link, CapturedModel& model, DeviceHandle* handle,
                     std::uint32_t& stop_offset) {
  const bool words = link.native_bytes == 2;
  std::vector<std::uint8_t> image(model.size);
  for (std::uint32_t offset = 0; offset < model.size; offset += words ? 2 : 4) {
    stop_offset = offset;
    if (take_interrupt()) return ImageRead::interrupted;
    const auto at = static_cast<std::uint16_t>(offset);
    if (words) {
      std::uint16_t value = 0;
      if (read_eeprom_16(handle, at, &value) != STATUS_SUCCESS) return ImageRead::failed;
      put_little_endian(image, offset, value, 2);
    } else {
      std::uint32_t value = 0;
      if (read_eeprom_32(handle, at, &value) != STATUS_SUCCESS) return ImageRead::failed;
      put_little_endian(image, offset, in_part_order(link.word_order, value), 4);
    }
  }
  model.image = std::move(image);
  return ImageRead::done;
}

std::uint8_t devfn_of(const CapturedFunction& function) {
  return static_cast<std::uint8_t>(function.slot << 3 | function.function);
}

// The claim on the chip, held while its EEPROM is read so that no other run drives it
// meanwhile; nothing, after an error line, when another run holds it or it may not be driven.
std::unique_ptr<platform::DeviceClaim> claim_chip(const CapturedFunction& function,
                                                  Console& console) {
  auto claim = platform::current_platform().claim_device(function.bus, devfn_of(function));
  if (!claim) {
    print(console, "ERROR: Device %02x:%02x.%x is in use by another kvoeep run\n", function.bus,
          function.slot, function.function);
    return nullptr;
  }
  if (!claim->refusal().empty()) {
    print(console, "%s\n", claim->refusal().c_str());
    return nullptr;
  }
  return claim;
}

// The model's keys; those read from the chip's registers only where it opened.
void set_model_keys(const EepromLink& link, DeviceHandle* handle, CapturedModel& model) {
  switch (model.model) {
    case CaptureModel::local_bus:
      return set_local_bus_keys(link, handle, model);
    case CaptureModel::pcie_bridge:
      return set_pcie_bridge_keys(link, handle, model);
    case CaptureModel::p2p_bridge:
      return set_p2p_bridge_keys(link, model);
    case CaptureModel::switch_group:
      model.size = part_size(link);
      return;
    case CaptureModel::none:
      return;
  }
}

// Reads the image of a present, reachable EEPROM with its progress line, and an error line
// when it does not end; `offset` is where it stopped.
ImageRead read_eeprom(const CapturedFunction& function, DeviceHandle* handle, CapturedModel& model,
                      std::uint32_t& offset, Console& console) {
  const ImageRead read = read_image(link_of_function(function), model, handle, offset);
  switch (read) {
    case ImageRead::done:
      // A chip pulled out while it was read answered all ones: that is no image of it.
      if (const auto lost =
              platform::current_platform().function_lost(function.bus, devfn_of(function))) {
        print(console, "failed\n%s\n", lost->c_str());
        return ImageRead::lost;
      }
      print(console, "Ok (%zu bytes)\n", model.image.size());
      break;
    case ImageRead::failed:
      print(console, "failed\nERROR: Unable to read the EEPROM of %02x:%02x.%x (offset:%02X)\n",
            function.bus, function.slot, function.function, offset);
      break;
    case ImageRead::lost:  // only read_eeprom finds that out
      break;
    case ImageRead::interrupted:
      print(console, "failed\nERROR: Interrupted at offset:%02X\n", offset);
      break;
  }
  return read;
}

bool is_upstream_port(const CapturedFunction& function) {
  return captured_port_type(function) == PORT_TYPE_UPSTREAM;
}

// A chip whose registers sit in its own BAR 0 and whose place in a switch does not hang on
// that BAR (every local-bus chip, and a switch's upstream port, which heads its own group):
// with BAR 0 unassigned, the replay refuses it before any access.
bool refusable_by_bar0(const CapturedFunction& function) {
  const ChipType type = function.chip_type;
  return is_local_bus_family(type) || (is_switch_register_chip(type) && is_upstream_port(function));
}

// The chip as a plain function whose EEPROM the capture leaves out for `why`; where it can,
// without the address of its BAR 0, so that the replay refuses it as the machine did.
CapturedModel refused_chip(const CapturedFunction& function, const std::string& why) {
  CapturedModel model;
  model.without_model = why;
  model.left_out = why;
  model.bar0_unassigned = refusable_by_bar0(function);
  return model;
}

// The chip as a plain function that the bench could not build its model for.
CapturedModel unbuildable_chip(std::string why) {
  CapturedModel model;
  model.left_out = why;
  model.without_model = std::move(why);
  return model;
}

// Why a chip is left out before its EEPROM is read; empty when it is read.
std::string why_not_read(const CapturedFunction& function, const CapturedModel& model,
                         const ChipInfo* info) {
  if (model.model == CaptureModel::none) {
    // An upstream port heads its switch: without a BAR 0 its EEPROM cannot be reached.
    const bool upstream = is_controller_chip(function.chip_type) && is_upstream_port(function);
    return upstream ? "it shows no BAR 0 for its registers" : "";
  }
  if (info == nullptr || !function.locator) return "";
  return model_conflict(function, model, eeprom_link(*info));
}

}  // namespace

const char* model_name(CaptureModel model) {
  for (const NamedModel& row : CAPTURE_MODELS) {
    if (row.model == model) return row.name;
  }
  return "none";
}

std::optional<CapturedModel> capture_model(const CapturedFunction& function, Console& console,
                                           int& exit_code) {
  CapturedModel model;
  model.model = model_of(function);
  const ChipInfo* info = find_chip(function.chip_type);
  if (std::string why = why_not_read(function, model, info); !why.empty()) {
    return unbuildable_chip(std::move(why));
  }
  if (model.model == CaptureModel::none || info == nullptr || !function.locator) return model;
  const auto claim = claim_chip(function, console);
  if (!claim) return refused_chip(function, "another kvoeep run held it");
  // A machine that cannot tell what the EEPROM holds stops the capture: nothing stands for it.
  if (const auto unknown =
          platform::current_platform().read_eeprom_contents(function.bus, devfn_of(function))) {
    print(console, "%s\n", unknown->c_str());
    exit_code = EXIT_EEPROM_FAILED;
    return std::nullopt;
  }
  for (const std::string& line :
       platform::current_platform().function_warnings(function.bus, devfn_of(function))) {
    print(console, "%s\n", line.c_str());  // a kernel driver that may drive the chip too
  }
  OpenChip chip(*function.locator);
  DeviceHandle* handle = chip.opened() ? chip.handle() : nullptr;
  const EepromLink link = eeprom_link(*info);
  set_model_keys(link, handle, model);
  if (model.model == CaptureModel::pcie_bridge) set_window_register(function, link, model);
  if (handle == nullptr) {
    model.reachable = false;
  } else {
    read_presence(model, handle);
  }
  print(console, "EEPROM of %02x:%02x.%x [%04X]..........", function.bus, function.slot,
        function.function, function.chip_type);
  if (!model.reachable || !model.present) {
    print(console, "%s\n", model.reachable ? "not present" : "cannot be reached, not captured");
    if (model.reachable) return model;
    // Memory decoding off replays as it was, with the model: the replay refuses it alike.
    const bool decoding_off =
        (function.dword(pci::CFG_COMMAND_STATUS).value_or(pci::COMMAND_MEMORY_SPACE) &
         pci::COMMAND_MEMORY_SPACE) == 0;
    if (!decoding_off) return refused_chip(function, "its registers could not be reached");
    model.left_out = "its registers could not be reached (memory decoding is off)";
    return model;
  }
  std::uint32_t offset = 0;
  switch (read_eeprom(function, handle, model, offset, console)) {
    case ImageRead::done:
      return model;
    case ImageRead::failed:
      return refused_chip(function, "a read of its EEPROM failed at offset " + hex_of(offset, 2));
    case ImageRead::lost:
      return refused_chip(function, "it was gone when its EEPROM had been read");
    case ImageRead::interrupted:
      break;
  }
  exit_code = EXIT_EEPROM_FAILED;
  return std::nullopt;
}

}  // namespace kvo::app
