// SPDX-License-Identifier: MIT
// The simulated machine as a Platform: PCI BIOS calls, ports, physical windows, virtual clock.
#include "sim/sim_machine.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "sim/acpi_tables.h"
#include "sim/bridge_buses.h"
#include "sim/config_layout.h"
#include "sim/config_ports.h"
#include "sim/physical_memory_map.h"
#include "sim/toml_fields.h"

namespace kvo::sim {
namespace {

// Builds a machine from its description and runs it as a Platform. BIOS calls, port accesses and
// window accesses are counted, charged to a virtual clock and then passed to the PCI bus, the
// configuration ports or the physical memory map. The clock, bus and counters are shared by these
// paths, and in real-time mode the caller is slowed to the clock's pace. Building goes in a fixed
// order: the functions are added to the bus first, then the memory map is made over that bus, and
// the machine is handed out after that.
constexpr std::uint16_t BIOS_LAST_REGISTER = 0xFC;  // the BIOS reaches the standard header only
constexpr std::uint64_t NS_PER_US = 1000;
constexpr std::uint64_t MIN_MEMORY_BAR_SIZE = 16;

// Bus 2 with devfn 0x08 gives 0x0208, so comparing keys orders functions by bus and then by devfn.
std::uint16_t function_key(std::uint8_t bus, std::uint8_t devfn) {
  return static_cast<std::uint16_t>(bus << 8 | devfn);
}

class Machine final : public SimMachine {
 public:
  explicit Machine(const MachineDescription& desc)
      : source_(desc.source), bios_enabled_(desc.bios), real_time_(desc.real_time) {
    // A cost given for one kind of access wins over the general access_ns.
    clock_.config_access_ns = desc.config_access_ns.value_or(desc.access_ns);
    clock_.io_access_ns = desc.io_access_ns.value_or(desc.access_ns);
    clock_.memory_access_ns = desc.memory_access_ns.value_or(desc.access_ns);
    for (const Location& location : desc.bios_fail) {
      bios_fail_.insert(function_key(location.bus, PciBus::devfn_of(location)));
    }
  }
  // Functions on the bus refer to clock_, and other members are built from bus_, so a copy would
  // still point into the original machine.
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine() override {
    bool written = false;
    try {
      // If flush throws, written stays false and the loss is reported like any other failed write.
      written = flush();
    } catch (...) {
      // A destructor must not throw; what could not be flushed is reported below.
    }
    // The program has said its last word by now: a lost image is reported on standard error,
    // unless the run has shown that line already.
    if (!written && !failure_shown_) std::fprintf(stderr, "%s\n", lost_image_line().c_str());
  }

  PciBus& bus() { return bus_; }
  const VirtualClock& clock() const { return clock_; }
  // window_read and window_write dereference memory_, so this has to run before the first window
  // access.
  void set_memory(std::vector<RomRegion> roms, std::optional<std::uint64_t> ecam_base) {
    memory_.emplace(std::move(roms), ecam_base, bus_);
  }

  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    // Counted and timed before the call is vetted, so a refused call costs virtual time too.
    count(counters_.bios_calls, AccessKind::config);
    // A refusal returns before value is assigned; the caller must look at the code first.
    if (const std::uint8_t code = bios_refusal(bus, devfn, reg)) return code;
    SimFunction* function = bus_.find(bus, devfn);
    // An absent function is not a BIOS error: the call succeeds and reads all ones, as an
    // unanswered PCI configuration read does.
    value = function == nullptr ? 0xFFFFFFFF : function->read_config(reg);
    return platform::BIOS_SUCCESSFUL;
  }

  std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                       std::uint32_t value) override {
    count(counters_.bios_calls, AccessKind::config);
    if (const std::uint8_t code = bios_refusal(bus, devfn, reg)) return code;
    if (SimFunction* function = bus_.find(bus, devfn)) function->write_config(reg, value);
    return platform::BIOS_SUCCESSFUL;
  }

  std::uint32_t io_read_32(std::uint16_t port) override {
    count(counters_.port_accesses, AccessKind::io);
    return ports_.read(port);
  }
  void io_write_32(std::uint16_t port, std::uint32_t value) override {
    count(counters_.port_accesses, AccessKind::io);
    ports_.write(port, value);
  }

  // Windows are few and short-lived (mapped, used once, released): a small list that keeps
  // its storage serves them without an allocation per access.
  platform::PhysWindow map_physical_window(std::uint64_t address) override {
    // Handles count up from 1, and a released number is not handed out again. The address is not
    // checked here; whether anything answers is decided at each access.
    const platform::PhysWindow window = next_window_++;
    windows_.push_back({window, address});
    return window;
  }
  std::uint32_t window_read(platform::PhysWindow window, unsigned width) override {
    count(counters_.memory_accesses, AccessKind::memory);
    const auto found = find_window(window);
    // An unknown or released handle behaves like unmapped memory, though the access has already
    // been counted.
    if (found == windows_.end()) return 0xFFFFFFFF;
    return memory_->read(found->address, width);
  }
  void window_write(platform::PhysWindow window, std::uint32_t value, unsigned width) override {
    count(counters_.memory_accesses, AccessKind::memory);
    const auto found = find_window(window);
    if (found != windows_.end()) memory_->write(found->address, value, width);
  }
  void release_physical_window(platform::PhysWindow window) override {
    // The last entry overwrites the released one, so nothing else moves but the list loses its
    // mapping order. Releasing an unknown handle does nothing.
    const auto found = find_window(window);
    if (found == windows_.end()) return;
    *found = windows_.back();
    windows_.pop_back();
  }

  std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view) override {
    return std::nullopt;  // no OS here: the tables are found in the BIOS area
  }

  std::uint64_t now_us() override { return clock_.now_ns / NS_PER_US; }
  void delay_us(std::uint64_t microseconds) override {
    clock_.advance(microseconds > UINT64_MAX / NS_PER_US ? UINT64_MAX : microseconds * NS_PER_US);
    keep_pace();
  }
  std::vector<std::string> warnings() override {
    std::vector<std::string> lines;
    for (const auto& function : bus_.functions()) {
      if (function->model() == nullptr) continue;
      if (auto note = function->model()->take_missing_image_note()) {
        lines.push_back("WARNING: Machine file \"" + source_.string() + "\": " + *note);
      }
      if (auto note = function->model()->take_wrap_note()) {
        lines.push_back("WARNING: Machine file \"" + source_.string() + "\": " + *note);
      }
    }
    lines.insert(lines.end(), gone_unshown_.begin(), gone_unshown_.end());
    gone_unshown_.clear();
    if (failure_unshown_) {
      failure_unshown_ = false;
      failure_shown_ = true;
      lines.push_back(lost_image_line());
    }
    return lines;
  }

  std::vector<platform::PciFunction> pci_functions() override {
    std::vector<platform::PciFunction> listed;
    for (const auto& function : bus_.functions()) {
      listed.push_back({function->location().bus, PciBus::devfn_of(function->location()),
                        function->bar_resources()});
    }
    // Callers get ascending bus and devfn order, whatever order the functions were added in.
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
      return function_key(a.bus, a.devfn) < function_key(b.bus, b.devfn);
    });
    return listed;
  }

  // A function that vanished is what the OS shows of a card pulled out: gone. Asking reads
  // nothing of it.
  std::optional<std::string> function_lost(std::uint8_t bus, std::uint8_t devfn) override {
    const SimFunction* function = bus_.find(bus, devfn);
    if (function == nullptr || !function->gone()) return std::nullopt;
    return "ERROR: " + gone_text(*function) + ": what was read from it is void";
  }
  bool still_the_scanned_device(std::uint8_t bus, std::uint8_t devfn) override {
    const SimFunction* function = bus_.find(bus, devfn);
    if (function == nullptr || !function->gone()) return true;
    gone_unshown_.push_back("ERROR: " + gone_text(*function) + ": nothing is written to it");
    return false;
  }

  SimCounters counters() const override {
    SimCounters result = counters_;
    result.virtual_ns = clock_.now_ns;
    return result;
  }
  bool flush() override {
    bool all_written = true;
    for (const auto& function : bus_.functions()) {
      if (function->model() != nullptr && !function->model()->flush()) all_written = false;
    }
    if (!all_written && !failure_shown_) failure_unshown_ = true;
    return all_written;
  }
  std::optional<std::string> read_images(const std::vector<Location>& devices) override {
    for (const Location& device : devices) {
      DeviceModel* model = model_at(device);
      if (model == nullptr) continue;
      if (auto failure = model->read_image()) return failure;
    }
    return std::nullopt;
  }
  void reload_images(const std::vector<Location>& devices) override {
    for (const Location& device : devices) {
      if (DeviceModel* model = model_at(device)) model->reload();
    }
  }

 private:
  // The model of the function at `device`; nullptr where none is, or it has no model.
  DeviceModel* model_at(const Location& device) const {
    const SimFunction* function = bus_.find(device.bus, PciBus::devfn_of(device));
    return function == nullptr ? nullptr : function->model();
  }

  // "02:00.0 is no longer the device the scan found (2c6f:4726, now gone)"
  static std::string gone_text(const SimFunction& function) {
    const std::uint32_t ids = function.built_ids();
    char text[96];
    std::snprintf(text, sizeof text,
                  "%s is no longer the device the scan found (%04x:%04x, now gone)",
                  loader::location_text(function.location()).c_str(), ids & 0xFFFF, ids >> 16);
    return text;
  }

  // Names the image that could not be written and why, where the model says so.
  std::string lost_image_line() const {
    // This general text stands when no model gives a reason; otherwise the first function with one
    // is named and later ones are left out.
    std::string why = "an EEPROM image could not be written";
    for (const auto& function : bus_.functions()) {
      if (function->model() == nullptr) continue;
      if (std::string failure = function->model()->flush_failure(); !failure.empty()) {
        why = std::move(failure);
        break;
      }
    }
    return "ERROR: Machine file \"" + source_.string() + "\": " + why;
  }

  // The counter passed in must be one of the specific ones in counters_, since the total is raised
  // here as well.
  void count(std::uint64_t& counter, AccessKind kind) {
    ++counter;
    ++counters_.accesses;
    clock_.tick(kind);
    keep_pace();
  }

  // real_time: sleeps while the virtual clock is ahead of the wall clock by more than a
  // millisecond, so that the machine runs at a board's pace.
  void keep_pace() {
    if (!real_time_) return;
    constexpr std::uint64_t SLACK_NS = 1'000'000;
    constexpr std::uint64_t LONGEST_SLEEP_NS = 1'000'000'000;  // one sleep at most
    const auto real = std::chrono::steady_clock::now() - real_start_;
    const auto real_ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(real).count());
    // With the virtual clock at 5 ms and 3 ms of real time gone, this sleeps 2 ms; at 3.5 ms
    // against 3 ms it returns at once. A lead of more than a second is worked off over several
    // calls, as one call sleeps for a second at most.
    if (clock_.now_ns <= real_ns + SLACK_NS) return;
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(std::min(clock_.now_ns - real_ns, LONGEST_SLEEP_NS)));
  }

  // The return code of a BIOS call that fails before reaching the function, or 0.
  std::uint8_t bios_refusal(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg) const {
    // The order decides which code is seen: a disabled BIOS hides a bad register, and a bad
    // register hides a function set to fail. Registers 0x3E (unaligned) and 0x100 (past the
    // header) are both refused. Callers test the result as a condition, so success has to be zero.
    if (!bios_enabled_) return platform::BIOS_FUNC_NOT_SUPPORTED;
    if (reg % 4 != 0 || reg > BIOS_LAST_REGISTER) return platform::BIOS_BAD_REGISTER_NUMBER;
    if (bios_fail_.contains(function_key(bus, devfn))) return platform::BIOS_FUNC_NOT_SUPPORTED;
    return platform::BIOS_SUCCESSFUL;
  }

  std::filesystem::path source_;
  VirtualClock clock_;
  PciBus bus_;
  ConfigPorts ports_{bus_};
  std::optional<PhysicalMemoryMap> memory_;
  struct OpenWindow {
    platform::PhysWindow handle;
    std::uint64_t address;
  };
  std::vector<OpenWindow>::iterator find_window(platform::PhysWindow window) {
    for (auto it = windows_.end(); it != windows_.begin();) {
      if ((--it)->handle == window) return it;
    }
    return windows_.end();
  }
  std::vector<OpenWindow> windows_;
  platform::PhysWindow next_window_ = 1;
  bool bios_enabled_;
  bool real_time_;
  std::chrono::steady_clock::time_point real_start_ = std::chrono::steady_clock::now();
  std::unordered_set<std::uint16_t> bios_fail_;
  SimCounters counters_;
  bool failure_unshown_ = false;           // a flush failed and warnings() has not said so yet
  std::vector<std::string> gone_unshown_;  // writes refused to a vanished function, not yet said
  bool failure_shown_ = false;
};

// Function 0 of a slot that lists several functions says so in its header type.
bool multi_function_bit(const MachineDescription& desc, const DeviceDescription& device) {
  if (device.multifunction) return true;
  if (device.location.function != 0) return false;
  int functions = 0;
  for (const DeviceDescription& other : desc.devices) {
    // Adds 1 for each device in the same slot, this one included, hence the test for more than
    // one.
    functions +=
        other.location.bus == device.location.bus && other.location.slot == device.location.slot;
  }
  return functions > 1;
}

std::vector<BarDescription> bars_with_default(const DeviceDescription& device,
                                              const DeviceModel* model) {
  std::vector<BarDescription> bars = device.bars;
  // BARs listed in the description win, and a model that reports size 0 asks for no default.
  if (!bars.empty() || model == nullptr || model->default_bar0_size() == 0) return bars;
  const std::uint64_t size = model->default_bar0_size();
  // A memory BAR decodes a power-of-two size, and its low four address bits hold flags, which
  // makes 16 bytes the smallest. A size of 0x18 is rejected for having two bits set.
  if (!std::has_single_bit(size) || size < MIN_MEMORY_BAR_SIZE) {
    throw std::runtime_error("the model's BAR 0 size " + loader::hex(size) +
                             " is not a power of two of at least 0x10");
  }
  // The BAR starts without an address, and decoded_window() gives no register window while the
  // address reads 0.
  bars.push_back(BarDescription{size, 0, BarType::mem32, false});
  return bars;
}

void add_function(Machine& machine, const MachineDescription& desc, const DeviceDescription& device,
                  const ModelFactory& models, const std::map<Location, std::uint32_t>& buses) {
  SimFunction& function = machine.bus().add(device.location, machine.clock());
  // A device with no entry in the map passes nullopt, and its bus number register is then left as
  // build_config_space made it.
  const auto numbered = buses.find(device.location);
  install_function(function, desc, device, models,
                   numbered == buses.end() ? std::nullopt : std::optional(numbered->second));
}

}  // namespace

void install_function(SimFunction& function, const MachineDescription& desc,
                      const DeviceDescription& device, const ModelFactory& models,
                      std::optional<std::uint32_t> bridge_buses) {
  try {
    std::unique_ptr<DeviceModel> model = models ? models(device, function) : nullptr;
    std::vector<BarDescription> bars = bars_with_default(device, model.get());
    ConfigSpace config = build_config_space(device, bars, multi_function_bit(desc, device));
    // A bridge's bus numbers as firmware leaves them, writable like any bridge's.
    if (bridge_buses) config.define(CFG_BRIDGE_BUSES, *bridge_buses, 0xFFFFFFFF);
    function.install(std::move(config), std::move(bars), std::move(model));
    if (device.vanishes_after) function.vanish_after(*device.vanishes_after);
  } catch (const std::bad_alloc&) {
    throw;  // not the device's fault: the run reports it as such
  } catch (const std::exception& error) {
    // The EEPROM models name their device themselves; every other reason gets the name here.
    const std::string name = "device " + loader::location_text(device.location) + ": ";
    const std::string reason = error.what();
    throw std::runtime_error(reason.starts_with(name) ? reason : name + reason);
  }
}

namespace {

// Ranges the ACPI tables must stay clear of.
std::vector<AddressRange> claimed_memory(const MachineDescription& desc) {
  std::vector<AddressRange> ranges;
  if (desc.acpi && desc.acpi->mcfg_base) {
    ranges.push_back({*desc.acpi->mcfg_base, *desc.acpi->mcfg_base + ECAM_WINDOW_SIZE});
  }
  for (const DeviceDescription& device : desc.devices) {
    for (const BarDescription& bar : device.bars) {
      // I/O BARs live in port space, and a BAR at address 0 has not been placed, so neither claims
      // memory.
      if (bar.type != BarType::io && bar.address != 0) {
        ranges.push_back({bar.address, bar.address + bar.size});
      }
    }
  }
  return ranges;
}

}  // namespace

std::unique_ptr<SimMachine> build_machine(const MachineDescription& desc) {
  return build_machine(desc, make_device_model);
}

std::unique_ptr<SimMachine> build_machine(const MachineDescription& desc,
                                          const ModelFactory& models) {
  auto machine = std::make_unique<Machine>(desc);
  // Worked out from the whole device list before the first function is added, since a bridge's
  // numbers depend on devices other than itself.
  const auto buses = firmware_bus_numbers(desc.devices);
  for (const DeviceDescription& device : desc.devices) {
    add_function(*machine, desc, device, models, buses);
  }
  std::vector<RomRegion> roms;
  if (desc.acpi) roms = build_acpi_regions(*desc.acpi, claimed_memory(desc));
  // Goes last because the regions are in priority order: the ACPI regions answer first, and the
  // rest of the BIOS area reads as zeros instead of the all ones of unmapped memory.
  roms.push_back(
      RomRegion{BIOS_AREA_START, std::vector<std::uint8_t>(BIOS_AREA_END - BIOS_AREA_START, 0)});
  // Must follow the loop above, because the map keeps a list of the bus's functions that can
  // decode registers. Without an ACPI description or an MCFG base there is no ECAM window.
  machine->set_memory(std::move(roms), desc.acpi ? desc.acpi->mcfg_base : std::nullopt);
  return machine;
}

}  // namespace kvo::sim
