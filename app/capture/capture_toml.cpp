// SPDX-License-Identifier: MIT
// Writing captured functions as machine-file text that the simulated machine loads again.
#include "capture_toml.h"

#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>

#include "pci_config_registers.h"

namespace kvo::app {
namespace {

using namespace pci;

constexpr std::uint16_t LAST_PCIE_OFFSET = 0xEC;  // the capability must end inside 0x100
// What the bench lays out for a pcie table: capability version 1 at the end of the list,
// links at 2.5 GT/s.
constexpr std::uint32_t BENCH_PCIE_VERSION = 1u << 16;
constexpr std::uint32_t BENCH_LINK_SPEED = 1;
constexpr std::uint16_t PCIE_BRIDGE_WINDOW_DATA = 0x88;  // the indexed register of 0x2350/0x2351
constexpr std::uint64_t LOCAL_BUS_BAR0_SIZE = 0x200;     // the BAR 0 the models give a function
constexpr std::uint64_t SWITCH_BAR0_SIZE = 0x40000;      // that lists none

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char text[256];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::string location_of(const CapturedFunction& f) {
  return format("%02x:%02x.%x", f.bus, f.slot, f.function);
}

struct PcieCapability {
  std::uint16_t offset = 0;
  std::uint8_t port_type = 0;
  std::uint8_t port_number = 0;
  std::uint8_t link_width = 0;
  std::uint32_t max_payload = 0;
};

// The PCI Express capability as far as the bench builds one; nothing when there is none or it
// lies where the bench cannot put it.
std::optional<PcieCapability> find_pcie(const CapturedFunction& f) {
  const auto status = f.dword(CFG_COMMAND_STATUS);
  const auto pointer = f.dword(CFG_CAPABILITY_POINTER);
  if (!status || !pointer || (*status & STATUS_CAPABILITY_LIST) == 0) return std::nullopt;
  auto at = static_cast<std::uint16_t>(*pointer & 0xFC);
  for (unsigned hop = 0; hop < MAX_CAPABILITIES && at >= DEVICE_SPECIFIC_START; ++hop) {
    const auto header = f.dword(at);
    if (!header) return std::nullopt;
    if ((*header & CAP_ID_MASK) == CAP_ID_PCI_EXPRESS) {
      if (at > LAST_PCIE_OFFSET) return std::nullopt;
      const auto control = f.dword(at + PCIE_DEVICE_CONTROL),
                 link = f.dword(at + PCIE_LINK_CAPABILITIES),
                 state = f.dword(at + PCIE_LINK_STATUS);
      if (!control || !link || !state) return std::nullopt;
      const unsigned payload = std::min((*control >> 5) & 7u, LARGEST_PAYLOAD_CODE);
      return PcieCapability{at, static_cast<std::uint8_t>((*header >> 20) & 0xF),
                            static_cast<std::uint8_t>(*link >> 24),
                            static_cast<std::uint8_t>((*state >> 20) & 0x3F), 128u << payload};
    }
    at = static_cast<std::uint16_t>((*header >> 8) & 0xFC);
  }
  return std::nullopt;
}

// Whether the bench's layout of `pcie` reads as the function does: then a pcie table says it
// all; otherwise the capability and the list leading to it are kept dword for dword.
bool reads_as_bench_builds(const CapturedFunction& f, const PcieCapability& pcie) {
  const std::uint32_t code = static_cast<std::uint32_t>(std::countr_zero(pcie.max_payload)) - 7;
  const std::uint32_t layout[] = {
      CAP_ID_PCI_EXPRESS | BENCH_PCIE_VERSION | std::uint32_t{pcie.port_type} << 20,
      code,
      code << 5,
      BENCH_LINK_SPEED | std::uint32_t{pcie.link_width} << 4 |
          std::uint32_t{pcie.port_number} << 24,
      BENCH_LINK_SPEED << 16 | std::uint32_t{pcie.link_width} << 20,
  };
  static_assert(sizeof layout == PCIE_CAPABILITY_SIZE);
  if (f.dword(CFG_CAPABILITY_POINTER) != pcie.offset) return false;
  for (std::uint16_t i = 0; i < PCIE_CAPABILITY_SIZE / 4; ++i) {
    if (f.dword(pcie.offset + 4 * i) != layout[i]) return false;
  }
  return true;
}

std::uint8_t header_type_of(const CapturedFunction& f) {
  return static_cast<std::uint8_t>((f.dword(CFG_HEADER).value_or(0) >> 16) & 0x7F);
}

unsigned bar_registers_of(const CapturedFunction& f) {
  return header_type_of(f) == 1 ? 2 : 6;
}

// Dwords the bench builds from other keys; the rest are written as presets.
bool is_built(const CapturedFunction& f, const std::optional<PcieCapability>& pcie,
              std::uint16_t offset) {
  if (offset == CFG_ID || offset == CFG_CLASS_REVISION || offset == CFG_HEADER ||
      offset == CFG_SUBSYSTEM || offset == CFG_ID_REGISTER) {
    return true;
  }
  if (offset >= CFG_BAR0 && offset < CFG_BAR0 + 4 * bar_registers_of(f)) return true;
  if (pcie && offset == CFG_CAPABILITY_POINTER) return true;
  return pcie && offset >= pcie->offset && offset < pcie->offset + PCIE_CAPABILITY_SIZE;
}

const char* type_name(platform::BarSpace space) {
  switch (space) {
    case platform::BarSpace::memory64:
      return "mem64";
    case platform::BarSpace::io:
      return "io";
    case platform::BarSpace::memory32:
      break;
  }
  return "mem32";
}

unsigned registers_of(const platform::BarResource& bar) {
  return bar.space == platform::BarSpace::memory64 ? 2 : 1;
}

// Whether the bench can build the BAR as reported: sizes and places its types allow.
bool fits_bench(const platform::BarResource& bar) {
  const bool io = bar.space == platform::BarSpace::io;
  const std::uint64_t min = io ? 4 : 16;
  const std::uint64_t max = io                                          ? 0x100
                            : bar.space == platform::BarSpace::memory32 ? 0x80000000
                                                                        : std::uint64_t{1} << 62;
  if (!std::has_single_bit(bar.size) || bar.size < min || bar.size > max) return false;
  if (bar.address % bar.size != 0 || (io && bar.prefetchable)) return false;
  const std::uint64_t end = io                                          ? 0x10000
                            : bar.space == platform::BarSpace::memory32 ? 0x100000000
                                                                        : 0;
  return end == 0 || (bar.address < end && bar.size <= end - bar.address);
}

std::string bar_text(const platform::BarResource& bar) {
  std::string text = format("{ size = 0x%" PRIX64, bar.size);
  if (bar.address != 0) text += format(", address = 0x%" PRIX64, bar.address);
  text += format(", type = \"%s\"", type_name(bar.space));
  if (bar.prefetchable) text += ", prefetchable = true";
  return text + " }";
}

// What a BAR register the platform shows nothing for is written as.
constexpr const char* GAP_BAR = "{ size = 0x10, type = \"mem32\" }";

// One BAR register as the machine file lists it: a BAR the bench builds, or the unassigned
// 32-bit memory BAR that stands for a register the platform shows nothing for.
struct ListedBar {
  unsigned index;
  const platform::BarResource* bar;  // nullptr: a gap
  std::uint64_t size;
};

constexpr std::uint64_t GAP_BAR_SIZE = 0x10;

std::uint64_t gap_size(unsigned index, std::uint64_t bar0_gap) {
  return index == 0 && bar0_gap != 0 ? bar0_gap : GAP_BAR_SIZE;
}

// Walks the BARs in register order as the file lists them; `skipped` gets the BARs the bench
// cannot build. `bar0_gap` is the size of the unassigned BAR that stands for a BAR 0 the bench
// cannot build or the platform does not show: a model that decodes its registers through BAR 0
// would add its own there, so the file lists that one (0: only when a later BAR is listed).
template <typename Listed, typename Skipped>
void walk_bars(const CapturedFunction& f, std::uint64_t bar0_gap, Listed listed, Skipped skipped) {
  const unsigned limit = bar_registers_of(f);
  unsigned next = 0;  // register the next listed entry takes
  bool bar0_unbuilt = false;
  for (const platform::BarResource& bar : f.bars) {
    if (bar.index < next || bar.index + registers_of(bar) > limit) continue;
    if (!fits_bench(bar)) {
      skipped(bar);
      bar0_unbuilt = bar0_unbuilt || bar.index == 0;
      continue;
    }
    for (; next < bar.index; ++next) listed(ListedBar{next, nullptr, gap_size(next, bar0_gap)});
    listed(ListedBar{bar.index, &bar, bar.size});
    next = bar.index + registers_of(bar);
  }
  if (next == 0 && bar0_unbuilt && bar0_gap != 0) listed(ListedBar{0, nullptr, bar0_gap});
}

// The BARs in register order; a register the platform shows nothing for reads 0 on the bench
// as an unassigned 32-bit memory BAR.
std::string bars_text(const CapturedFunction& f, std::uint64_t bar0_gap) {
  std::string lines;
  std::string gaps;
  unsigned listed = 0;
  walk_bars(
      f, bar0_gap,
      [&](const ListedBar& entry) {
        if (entry.bar == nullptr) {
          const std::string gap =
              entry.size == GAP_BAR_SIZE
                  ? std::string(GAP_BAR)
                  : format("{ size = 0x%" PRIX64 ", type = \"mem32\" }", entry.size);
          gaps += format("  %s,  # BAR %u: none\n", gap.c_str(), entry.index);
          if (entry.index == 0 && entry.size != GAP_BAR_SIZE) {
            lines += gaps;  // the model's own BAR 0, listed even when nothing follows it
            gaps.clear();
            ++listed;
          }
          return;
        }
        // The bench shows a register that held nothing as the entry written for it: it is
        // named alike, so a capture of the replay equals the capture.
        const std::string text = bar_text(*entry.bar);
        lines += gaps + "  " + text +
                 format(",  # BAR %u%s\n", entry.index, text == GAP_BAR ? ": none" : "");
        gaps.clear();
        ++listed;
      },
      [&](const platform::BarResource& bar) {
        lines += format("  # BAR %u %s\n", bar.index,
                        (bar_text(bar) + " does not fit the bench").c_str());
      });
  if (listed == 0) return lines;
  return "bars = [\n" + lines + "]\n";
}

std::string pcie_text(const PcieCapability& pcie) {
  return format(
      "pcie = { port_type = %u, port_number = %u, link_width = %u, max_payload = %u, "
      "offset = 0x%02X }\n",
      pcie.port_type, pcie.port_number, pcie.link_width, pcie.max_payload, pcie.offset);
}

std::string identity_text(const CapturedFunction& f) {
  const std::uint32_t id = *f.dword(CFG_ID);
  const std::uint32_t class_revision = f.dword(CFG_CLASS_REVISION).value_or(0xFF000000);
  const std::uint32_t header = f.dword(CFG_HEADER).value_or(0);
  const std::uint32_t subsystem = f.dword(CFG_SUBSYSTEM).value_or(0);
  std::string text = format("location = \"%s\"\nvendor = 0x%04X\ndevice = 0x%04X\n",
                            location_of(f).c_str(), id & 0xFFFF, id >> 16);
  text += format("revision = 0x%02X\nclass = 0x%06X\nheader_type = 0x%02X\n", class_revision & 0xFF,
                 class_revision >> 8, header_type_of(f));
  if ((header & HEADER_MULTI_FUNCTION) != 0) text += "multifunction = true\n";
  text += format("subsystem_vendor = 0x%04X\nsubsystem = 0x%04X\n", subsystem & 0xFFFF,
                 subsystem >> 16);
  return text;
}

std::string model_text(const CapturedDevice& device) {
  const CapturedModel& m = device.model;
  if (!m.without_model.empty()) {
    return format("# KVO chip %04X captured as a plain function: ", device.function.chip_type) +
           m.without_model + "\n";
  }
  if (m.model == CaptureModel::none) return "";
  std::string text = format("model = \"%s\"\n", model_name(m.model));
  if (m.control_register) text += format("control_register = 0x%02X\n", *m.control_register);
  if (m.eeprom_register) text += format("eeprom_register = 0x%02X\n", *m.eeprom_register);
  if (m.gate_register) text += format("gate_register = 0x%02X\n", *m.gate_register);
  if (m.reported_width) text += format("reported_width = %u\n", *m.reported_width);
  if (m.flagged) text += "flagged = true\n";
  // Registers of a BAR 0 model only where the BAR reaches them.
  const std::optional<BenchBar0> bar0 = bench_bar0(device.function, model_bar0_size(m.model));
  const bool in_bar0 = m.model == CaptureModel::local_bus || m.model == CaptureModel::switch_group;
  std::map<std::uint32_t, std::uint32_t> registers;
  for (const auto& [offset, value] : m.registers) {
    if (!in_bar0 || !bar0 || std::uint64_t{offset} + 4 <= bar0->size) registers[offset] = value;
  }
  if (!registers.empty()) {
    std::string list;
    for (const auto& [offset, value] : registers) {
      list += format("%s\"0x%02X\" = 0x%08X", list.empty() ? "" : ", ", offset, value);
    }
    text += "registers = { " + list + " }\n";
  }
  if (!m.reachable)
    text += "# The chip's EEPROM could not be reached: its contents are not captured.\n";
  std::string part;
  if (!device.image_name.empty()) part += "image = \"" + device.image_name + "\", ";
  part += format("size = %u", m.size);
  if (m.address_bits) part += format(", address_bits = %u", *m.address_bits);
  if (m.address_bytes) part += format(", address_bytes = %u", *m.address_bytes);
  part += m.present ? ", present = true" : ", present = false";
  return text + "eeprom = { " + part + " }\n";
}

// A dword the model answers from its registers (the window's data dword of the SPI bridges):
// a preset there would be hidden.
bool shown_by_model(const CapturedModel& model, std::uint16_t offset) {
  return model.model == CaptureModel::pcie_bridge && offset == PCIE_BRIDGE_WINDOW_DATA;
}

std::string config_text(const CapturedFunction& f, const std::optional<PcieCapability>& pcie,
                        const CapturedModel& model) {
  std::string presets;
  for (std::uint16_t offset = 0; offset < 4 * STANDARD_CONFIG_DWORDS; offset += 4) {
    if (shown_by_model(model, offset)) continue;
    std::optional<std::uint32_t> value = f.dword(offset);
    // Of dword 0x0C the keys give the header type; the bytes around it are a preset.
    if (value && offset == CFG_HEADER) value = *value & ~HEADER_TYPE_FIELD;
    if (!value || (offset != CFG_HEADER && is_built(f, pcie, offset))) continue;
    // The bench starts the enable bits of a function with assigned BARs set: 0 must be said.
    if (*value == 0 && offset != CFG_COMMAND_STATUS) continue;
    presets += format("\"0x%02X\" = 0x%08X\n", offset, *value);
  }
  return presets.empty() ? "" : "[device.config]\n" + presets;
}

std::string unread_text(const CapturedFunction& f) {
  unsigned failed = 0;
  std::uint16_t first = 0;
  for (std::uint16_t offset = 0; offset < 4 * STANDARD_CONFIG_DWORDS; offset += 4) {
    if (f.dword(offset)) continue;
    if (failed++ == 0) first = offset;
  }
  if (failed == 0) return "";
  return format("# %u configuration dwords could not be read, the first at 0x%02X\n", failed,
                first);
}

// What the machine file says of BARs it leaves out or lists otherwise than the platform does.
std::string bar_notes(const CapturedFunction& f, const CapturedModel& model) {
  std::string text;
  if (!f.dropped_bars.empty()) {
    text += "# Its BARs are not captured, so that the file loads: " + f.dropped_because + "\n";
    for (const platform::BarResource& bar : f.dropped_bars) {
      text += format("# BAR %u %s\n", bar.index, bar_text(bar).c_str());
    }
  }
  if (model.bar0_unassigned) {
    for (const platform::BarResource& bar : f.bars) {
      if (bar.index != 0 || bar.address == 0) continue;
      text += format("# BAR 0 at 0x%" PRIX64
                     " is captured unassigned, so that the replay refuses the chip, whose "
                     "EEPROM is not captured\n",
                     bar.address);
    }
  }
  return text;
}

// The function as the machine file lists it: BAR 0 without its address where the replay
// must refuse the chip.
CapturedFunction as_listed(const CapturedDevice& device) {
  CapturedFunction f = device.function;
  if (!device.model.bar0_unassigned) return f;
  for (platform::BarResource& bar : f.bars) {
    if (bar.index == 0) bar.address = 0;
  }
  return f;
}

std::string device_text(const CapturedDevice& device) {
  const CapturedFunction f = as_listed(device);
  if (!f.dword(CFG_ID)) {
    return format("# %s: its configuration space cannot be read\n", location_of(f).c_str());
  }
  if (!f.readable()) {
    return format("# %s: listed, but reads as an empty slot (0xFFFFFFFF)\n",
                  location_of(f).c_str());
  }
  std::optional<PcieCapability> pcie = find_pcie(f);
  std::string text = "[[device]]\n" + identity_text(f) + unread_text(f);
  if (pcie && !reads_as_bench_builds(f, *pcie)) {
    text += format(
        "# PCI Express capability at 0x%02X (port type %u, link width %u): kept as read below\n",
        pcie->offset, pcie->port_type, pcie->link_width);
    pcie.reset();
  }
  const auto id_register = f.dword(CFG_ID_REGISTER);
  const bool id_in_pcie = pcie && CFG_ID_REGISTER >= pcie->offset &&
                          CFG_ID_REGISTER < pcie->offset + PCIE_CAPABILITY_SIZE;
  if (id_register && *id_register != 0 && !id_in_pcie) {
    text += format("id_register = 0x%08X\n", *id_register);
  }
  text += bar_notes(device.function, device.model);
  text += bars_text(f, model_bar0_size(device.model.model));
  if (pcie) text += pcie_text(*pcie);
  text += model_text(device);
  return text + config_text(f, pcie, device.model);
}

}  // namespace

std::optional<BenchBar0> bench_bar0(const CapturedFunction& function, std::uint64_t model_bar0) {
  std::optional<BenchBar0> first;
  walk_bars(
      function, model_bar0,
      [&](const ListedBar& entry) {
        if (entry.index != 0) return;
        first = entry.bar == nullptr
                    ? BenchBar0{false, entry.size}
                    : BenchBar0{entry.bar->space == platform::BarSpace::io, entry.bar->size};
      },
      [](const platform::BarResource&) {});
  return first;
}

std::uint64_t model_bar0_size(CaptureModel model) {
  switch (model) {
    case CaptureModel::local_bus:
      return LOCAL_BUS_BAR0_SIZE;
    case CaptureModel::switch_group:
      return SWITCH_BAR0_SIZE;
    case CaptureModel::pcie_bridge:
    case CaptureModel::p2p_bridge:
    case CaptureModel::none:
      break;
  }
  return 0;
}

std::optional<ConfigSpan> bench_pcie_span(const CapturedFunction& function) {
  const std::optional<PcieCapability> pcie = find_pcie(function);
  if (!pcie || !reads_as_bench_builds(function, *pcie)) return std::nullopt;
  return ConfigSpan{pcie->offset, static_cast<std::uint16_t>(pcie->offset + PCIE_CAPABILITY_SIZE)};
}

std::optional<std::uint8_t> captured_port_type(const CapturedFunction& function) {
  const std::optional<PcieCapability> pcie = find_pcie(function);
  if (!pcie) return std::nullopt;
  return pcie->port_type;
}

namespace {

// An address range a listed BAR takes in the machine file.
struct BarClaim {
  std::uint64_t start;
  std::uint64_t end;  // exclusive
  bool io;
  unsigned index;
  std::string owner;  // "BB:SS.F"
};

bool overlap(const BarClaim& a, const BarClaim& b) {
  return a.io == b.io && a.start < b.end && b.start < a.end;
}

std::vector<BarClaim> claims_of(const CapturedFunction& f) {
  std::vector<BarClaim> claims;
  walk_bars(
      f, 0,
      [&](const ListedBar& entry) {
        if (entry.bar == nullptr || entry.bar->address == 0) return;
        claims.push_back({entry.bar->address, entry.bar->address + entry.bar->size,
                          entry.bar->space == platform::BarSpace::io, entry.index, location_of(f)});
      },
      [](const platform::BarResource&) {});
  return claims;
}

std::string overlap_text(const BarClaim& mine, const BarClaim& other, bool own) {
  return format("BAR %u (0x%" PRIX64 "..0x%" PRIX64 ") overlaps %sBAR %u%s%s", mine.index,
                mine.start, mine.end - 1, own ? "its " : "", other.index, own ? "" : " of ",
                own ? "" : other.owner.c_str());
}

// Why the function's BARs cannot be listed beside those `kept`; empty when they can.
std::string overlap_with(const std::vector<BarClaim>& mine, const std::vector<BarClaim>& kept) {
  for (std::size_t i = 0; i < mine.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (overlap(mine[i], mine[j])) return overlap_text(mine[i], mine[j], true);
    }
    for (const BarClaim& other : kept) {
      if (overlap(mine[i], other)) return overlap_text(mine[i], other, false);
    }
  }
  return {};
}

// The function without its BARs, which the file cannot list beside those already kept. A chip
// captured with a model or an image loses both: the bench cannot build the model without its
// BARs.
void drop_bars(CapturedDevice& device, std::string why) {
  CapturedFunction& f = device.function;
  f.dropped_because = std::move(why);
  f.dropped_bars = std::move(f.bars);
  f.bars.clear();
  if (device.model.model == CaptureModel::none && device.model.image.empty()) return;
  CapturedModel plain;
  plain.without_model = f.dropped_because;
  plain.left_out = f.dropped_because;
  device.model = std::move(plain);
  device.image_name.clear();
}

}  // namespace

void drop_overlapping_bars(std::vector<CapturedDevice>& devices) {
  std::vector<BarClaim> kept;
  const auto settle = [&kept](CapturedDevice& device) {
    std::vector<BarClaim> mine = claims_of(as_listed(device));
    if (std::string why = overlap_with(mine, kept); !why.empty()) {
      drop_bars(device, "its " + why);
      return;
    }
    kept.insert(kept.end(), mine.begin(), mine.end());
  };
  for (CapturedDevice& device : devices) {
    if (device.function.chip_type != 0) settle(device);
  }
  for (CapturedDevice& device : devices) {
    if (device.function.chip_type == 0) settle(device);
  }
}

std::string image_name_of(const CapturedFunction& function) {
  return format("images/%02x-%02x-%x.bin", function.bus, function.slot, function.function);
}

std::string machine_file_text(const std::vector<CapturedDevice>& devices) {
  std::string text =
      "# A machine captured by kvoeep --capture: every PCI function the platform showed.\n"
      "# Run on it with KVOEEP_MACHINE=<this file>.\n";
  // Appends in two steps: g++ 12 at -O3 warns falsely (-Wrestrict) on "\n" + string.
  for (const CapturedDevice& device : devices) {
    text += '\n';
    text += device_text(device);
  }
  return text;
}

}  // namespace kvo::app
