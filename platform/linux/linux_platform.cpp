// SPDX-License-Identifier: MIT
// The Linux backend: wires the sysfs, physical-memory, port and clock paths into a Platform.
#include "linux/linux_platform.h"

#include <string>

#include "ecam_allocations.h"
#include "linux/acpi_tables.h"
#include "linux/bar_resources.h"
#include "linux/firmware_memory.h"
#include "linux/function_claim.h"
#include "linux/function_files.h"
#include "linux/kernel_state.h"
#include "linux/monotonic_clock.h"
#include "linux/physical_windows.h"
#include "linux/port_io.h"
#include "linux/sysfs_config_space.h"
#include "linux/sysfs_functions.h"
#include "linux/warning_log.h"

namespace kvo::platform {
namespace {

// Routes each Platform call to the part that serves it: configuration space, memory windows,
// ports, ACPI table files, the clock or the warning log. The constructor resolves the paths, lists
// the functions and builds the accessors around that one table. Calls that need a listed function
// turn bus and devfn into an index in the table first and give a neutral answer when there is
// none. Warnings gather in a shared log until warnings() takes them.
constexpr std::size_t OTHER_DOMAINS_NAMED = 3;          // how many a warning lists by name
constexpr const char* SHARED_PORT_DRIVER = "pcieport";  // binds switch ports, uses no registers

// Compares the directories themselves and not their spelling, so another path to /sys counts as
// the real tree. An error, such as a root that does not exist, gives false, which leaves ports and
// /dev/mem off by default.
bool is_real_tree(const std::filesystem::path& root) {
  std::error_code error;
  return std::filesystem::equivalent(root, "/sys", error);
}

// The paths and the port switch after the options and their defaults are applied. An empty dev_mem
// means that no physical memory device is used.
struct ResolvedPaths {
  std::filesystem::path devices;
  std::filesystem::path tables;
  std::filesystem::path mcfg;
  std::filesystem::path lockdown;
  std::filesystem::path memmap;
  std::filesystem::path dev_mem;
  bool ports = false;
};

ResolvedPaths resolve(const std::filesystem::path& root, const LinuxOptions& options) {
  const bool real = is_real_tree(root);
  ResolvedPaths paths;
  paths.devices = root / "bus/pci/devices";
  paths.tables = root / "firmware/acpi/tables";
  paths.mcfg = options.mcfg_table.empty() ? paths.tables / "MCFG" : options.mcfg_table;
  paths.lockdown = root / "kernel/security/lockdown";
  paths.memmap = root / "firmware/memmap";
  // value_or falls back only when the option is unset. An option set to an empty path is kept,
  // which turns /dev/mem off even on the real tree.
  paths.dev_mem = options.dev_mem.value_or(real ? "/dev/mem" : "");
  paths.ports = options.ports.value_or(real);
  return paths;
}

std::string other_domains_text(const std::vector<std::string>& names) {
  return std::to_string(names.size()) + " PCI function" + (names.size() == 1 ? "" : "s") +
         " outside domain 0000 ignored (" + names_text(names, OTHER_DOMAINS_NAMED) + ")";
}

class LinuxPlatform final : public BasicPlatform {
 public:
  // The initialisers lean on the order of the fields: log_ is not named here but is built before
  // functions_, which receives it. note_known_conditions waits for the body because it queries
  // config_ and sets locked_down_.
  LinuxPlatform(const std::filesystem::path& root, const LinuxOptions& options)
      : paths_(resolve(root, options)),
        functions_(paths_.devices, log_),
        config_(functions_, options.read_only, log_),
        memory_(physical_sources(options), log_),
        ports_(paths_.ports, options.read_only, log_) {
    note_known_conditions(options.root.value_or(running_as_root()));
    // Timer slack belongs to the calling thread. Lowering it lets the sleeps behind delay_us wake
    // closer to their deadline on this thread.
    lower_timer_slack();
  }

  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    return config_.read_dword(bus, devfn, reg, value);
  }
  std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                       std::uint32_t value) override {
    return config_.write_dword(bus, devfn, reg, value);
  }
  std::uint32_t io_read_32(std::uint16_t port) override { return ports_.read_32(port); }
  void io_write_32(std::uint16_t port, std::uint32_t value) override {
    ports_.write_32(port, value);
  }
  PhysWindow map_physical_window(std::uint64_t address) override { return memory_.map(address); }
  std::uint32_t window_read(PhysWindow window, unsigned width) override {
    return memory_.read(window, width);
  }
  void window_write(PhysWindow window, std::uint32_t value, unsigned width) override {
    memory_.write(window, value, width);
  }
  void release_physical_window(PhysWindow window) override { memory_.release(window); }
  std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view signature) override {
    if (signature == "MCFG") return read_mcfg();
    if (!valid_table_signature(signature)) return std::nullopt;
    return read_acpi_table_file(paths_.tables / std::string(signature), signature);
  }
  std::uint64_t now_us() override { return monotonic_now_us(); }
  void delay_us(std::uint64_t microseconds) override { wait_at_least_us(microseconds); }
  std::vector<std::string> warnings() override { return log_.take(); }
  std::string bound_driver(std::uint8_t bus, std::uint8_t devfn) override {
    const std::int32_t index = functions_.find(bus, devfn);
    return index == SysfsFunctionTable::NO_FUNCTION ? std::string()
                                                    : functions_.bound_driver(index);
  }
  std::vector<std::string> function_warnings(std::uint8_t bus, std::uint8_t devfn) override {
    const std::int32_t index = functions_.find(bus, devfn);
    if (index == SysfsFunctionTable::NO_FUNCTION) return {};
    const std::string driver = functions_.bound_driver(index);
    if (driver.empty() || driver == SHARED_PORT_DRIVER) return {};
    const std::string& name = functions_.functions()[static_cast<std::size_t>(index)].name;
    const std::string shown = printable(driver);
    return {"WARNING: " + function_label(bus, devfn) + " is bound to the kernel driver \"" + shown +
            "\", which may use the chip at the same time; unbind it first (echo " + name +
            " > /sys/bus/pci/drivers/" + shown + "/unbind)"};
  }
  std::string physical_route(std::uint64_t address) override { return memory_.route_name(address); }
  bool device_registers_at(std::uint64_t address) override {
    return memory_.serves_device(address);
  }
  std::optional<std::string> function_lost(std::uint8_t bus, std::uint8_t devfn) override {
    const std::int32_t index = functions_.find(bus, devfn);
    if (index == SysfsFunctionTable::NO_FUNCTION) return std::nullopt;
    return config_.lost_since_scan(index);
  }
  bool config_writable(std::uint8_t bus, std::uint8_t devfn) override {
    const std::int32_t index = functions_.find(bus, devfn);
    return !locked_down_ && index != SysfsFunctionTable::NO_FUNCTION && config_.writable(index);
  }
  std::optional<BarResource> listed_bar(std::uint8_t bus, std::uint8_t devfn,
                                        unsigned index) override {
    const std::int32_t at = functions_.find(bus, devfn);
    if (at == SysfsFunctionTable::NO_FUNCTION) return BarResource{};
    const int dir_fd = functions_.functions()[static_cast<std::size_t>(at)].dir_fd;
    return listed_memory_bar(read_function_text(dir_fd, "resource"), index);
  }
  PhysWindow map_register_window(std::uint8_t bus, std::uint8_t devfn, unsigned index,
                                 std::uint64_t address) override {
    const std::int32_t at = functions_.find(bus, devfn);
    if (at == SysfsFunctionTable::NO_FUNCTION) return NO_WINDOW;
    return memory_.map_function_bar(at, index, address);
  }
  bool still_the_scanned_device(std::uint8_t bus, std::uint8_t devfn) override {
    const std::int32_t index = functions_.find(bus, devfn);
    return index == SysfsFunctionTable::NO_FUNCTION || config_.still_the_scanned_device(index);
  }
  std::vector<PciFunction> pci_functions() override { return read_pci_functions(functions_); }
  std::optional<std::string> functions_left_out() override {
    std::size_t count = functions_.left_out_names();
    const auto& functions = functions_.functions();
    for (std::size_t i = 0; i < functions.size(); ++i) {
      const auto index = static_cast<std::int32_t>(i);
      if (functions[i].left_out || config_.ids_unreadable(index)) ++count;
    }
    if (count == 0) return std::nullopt;
    return std::to_string(count) + (count == 1 ? " PCI function is" : " PCI functions are") +
           " left out";
  }
  std::optional<std::string> function_left_out(std::uint8_t bus, std::uint8_t devfn) override {
    if (auto reason = functions_.left_out_reason(bus, devfn)) return reason;
    const std::int32_t index = functions_.find(bus, devfn);
    if (index != SysfsFunctionTable::NO_FUNCTION && config_.ids_unreadable(index)) {
      return "its configuration space cannot be read";
    }
    return std::nullopt;
  }
  std::unique_ptr<DeviceClaim> claim_device(std::uint8_t bus, std::uint8_t devfn) override {
    return claim_sysfs_function(functions_, bus, devfn);
  }

 private:
  PhysicalSources physical_sources(const LinuxOptions& options) {
    PhysicalSources sources;
    sources.functions = &functions_;
    sources.config = &config_;
    if (const auto mcfg = read_mcfg()) sources.ecam = ecam_map(mcfg_allocations(*mcfg));
    if (const std::string refusal = ecam_refusal_text(sources.ecam); !refusal.empty()) {
      log_.add("mcfg-overlap", refusal);
    }
    sources.dev_mem = paths_.dev_mem;
    sources.dev_mem_ranges = firmware_memory(paths_.memmap);
    sources.read_only = options.read_only;
    return sources;
  }

  // The MCFG table file; one that is there but not a small regular file is said and unused.
  std::optional<std::vector<std::uint8_t>> read_mcfg() {
    std::string refusal;
    auto table = read_acpi_table_file(paths_.mcfg, "MCFG", &refusal);
    // A missing file leaves refusal empty and passes silently; only a file that is there but
    // refused is logged. The caller gets no table in both cases.
    if (!refusal.empty()) {
      log_.add("mcfg", "The ACPI table file " + paths_.mcfg.string() + " cannot be used (" +
                           refusal +
                           "): the extended configuration space is not reached through it");
    }
    return table;
  }

  // Conditions known before any access, reported at the first warnings() call.
  void note_known_conditions(bool root) {
    // With no functions listed there is no chip whose access could be limited, so nothing is said.
    // The check also makes index 0 valid for the query below, where the first function stands for
    // the whole tree.
    if (!root && !functions_.functions().empty()) {
      if (config_.shows_past_header(0)) {  // not the kernel's rule: this tree's own rights
        log_.add("root",
                 "Not running as root: chips are reached only as far as this user may read "
                 "and write the files under " +
                     paths_.devices.string());
      } else {
        log_.add("root",
                 "Not running as root: the kernel shows only the first 64 bytes of "
                 "each function's configuration space, so chips are listed by their IDs "
                 "alone and cannot be reached");
      }
    }
    if (!functions_.other_domains().empty()) {
      log_.add("domains", other_domains_text(functions_.other_domains()));
    }
    const std::string lockdown = read_lockdown_mode(paths_.lockdown);
    // Kept beyond the warning because config_writable consults it on each call.
    locked_down_ = lockdown_active(lockdown);
    if (locked_down_) {
      log_.add("lockdown", "The kernel is locked down (" + lockdown +
                               "): it refuses configuration writes, BAR mappings and port "
                               "access");
    }
  }

  // The declaration order is the construction order, and the later fields are built from the
  // earlier ones. Destruction runs backwards, so memory_ goes before the config_ and functions_ it
  // was given pointers to. Moving a field can break either.
  ResolvedPaths paths_;
  WarningLog log_;
  SysfsFunctionTable functions_;
  SysfsConfigSpace config_;
  PhysicalWindows memory_;
  PortIo ports_;
  bool locked_down_ = false;
};

}  // namespace

std::unique_ptr<Platform> make_linux_platform(const std::filesystem::path& sysfs_root,
                                              const LinuxOptions& options) {
  return std::make_unique<LinuxPlatform>(sysfs_root, options);
}

}  // namespace kvo::platform
