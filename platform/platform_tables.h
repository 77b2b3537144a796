// SPDX-License-Identifier: MIT
// The narrow tables a machine offers the layers above, one abstract class per purpose.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::platform {

// PCI BIOS return codes.
inline constexpr std::uint8_t BIOS_SUCCESSFUL = 0x00;
inline constexpr std::uint8_t BIOS_FUNC_NOT_SUPPORTED = 0x81;
inline constexpr std::uint8_t BIOS_BAD_REGISTER_NUMBER = 0x87;

inline constexpr std::uint16_t CONFIG_ADDRESS_PORT = 0xCF8;
inline constexpr std::uint16_t CONFIG_DATA_PORT = 0xCFC;

// Handle of a mapped 4-byte physical window.
using PhysWindow = std::uint64_t;
// What map_physical_window gives for an address that this platform may not reach.
inline constexpr PhysWindow NO_WINDOW = ~PhysWindow{0};

// An exclusive advisory lock on one PCI function, held while the object lives.
class DeviceClaim {
 public:
  DeviceClaim() = default;
  explicit DeviceClaim(std::string refusal) : refusal_(std::move(refusal)) {}
  virtual ~DeviceClaim() = default;

  // Empty when the run may drive the function; otherwise the error line saying why not.
  [[nodiscard]] const std::string& refusal() const { return refusal_; }

 private:
  std::string refusal_;
};

enum class BarSpace : std::uint8_t { memory32, memory64, io };

// One implemented base address register as the platform reports it.
struct BarResource {
  std::uint8_t index = 0;  // BAR register 0..5 (a 64-bit BAR also takes index + 1)
  BarSpace space = BarSpace::memory32;
  bool prefetchable = false;
  std::uint64_t address = 0;  // 0: no address assigned
  std::uint64_t size = 0;     // bytes
  friend bool operator==(const BarResource&, const BarResource&) = default;
};

// A PCI function the platform shows, with its BARs in index order.
struct PciFunction {
  std::uint8_t bus = 0;
  std::uint8_t devfn = 0;  // slot << 3 | function
  std::vector<BarResource> bars;
};

// Configuration space through the PCI BIOS. devfn = slot << 3 | function.
class ConfigAccess {
 public:
  // PCI BIOS Read/Write Configuration Dword: 0 = success; an absent function reads
  // 0xFFFFFFFF with success; reg not a multiple of 4 or above 0xFC gives 0x87.
  virtual std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn,
                                              std::uint16_t reg, std::uint32_t& value) = 0;
  virtual std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn,
                                               std::uint16_t reg, std::uint32_t value) = 0;
  // False when configuration writes to the function cannot reach it (its configuration space
  // opens for reading only, the kernel is locked down); finding out writes nothing.
  virtual bool config_writable(std::uint8_t bus, std::uint8_t devfn) = 0;

 protected:
  ~ConfigAccess() = default;
};

// 32-bit I/O ports (0xCF8, 0xCFC).
class PortAccess {
 public:
  virtual std::uint32_t io_read_32(std::uint16_t port) = 0;
  virtual void io_write_32(std::uint16_t port, std::uint32_t value) = 0;

 protected:
  ~PortAccess() = default;
};

// What the firmware and the machine offer besides configuration: ACPI tables, clock, wait.
class BiosServices {
 public:
  // An ACPI table the OS already offers ("MCFG"), or nothing.
  virtual std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view signature) = 0;
  virtual std::uint64_t now_us() = 0;
  // Waits at least `microseconds`.
  virtual void delay_us(std::uint64_t microseconds) = 0;

 protected:
  ~BiosServices() = default;
};

// Physical memory through 4-byte windows, and what the platform knows of where they reach.
class MemoryWindows {
 public:
  // A 4-byte window at a physical address; widths 1, 2 and 4 at its offset 0. NO_WINDOW
  // where the platform cannot name what the address reaches (nothing is then accessed).
  virtual PhysWindow map_physical_window(std::uint64_t address) = 0;
  virtual std::uint32_t window_read(PhysWindow window, unsigned width) = 0;
  virtual void window_write(PhysWindow window, std::uint32_t value, unsigned width) = 0;
  virtual void release_physical_window(PhysWindow window) = 0;

  // BAR `index` of the function as the OS lists it (its resource): `address` 0 where the OS
  // lists no memory range there, or one it has not assigned or enabled. Nothing where the
  // platform cannot tell (it then reaches BARs by address alone). Nothing is accessed.
  virtual std::optional<BarResource> listed_bar(std::uint8_t bus, std::uint8_t devfn,
                                                unsigned index) = 0;
  // A 4-byte window at `address` that reaches the function's own listed BAR `index` and
  // nothing else: NO_WINDOW where the 4 bytes do not all lie in that resource. A platform
  // that cannot tell maps the address as map_physical_window does.
  virtual PhysWindow map_register_window(std::uint8_t bus, std::uint8_t devfn, unsigned index,
                                         std::uint64_t address) = 0;
  // False where `address` is not a device's register space the platform can name (on Linux:
  // no listed BAR holds it, though firmware memory or the ECAM window may); true where the
  // platform cannot tell. Nothing is accessed.
  virtual bool device_registers_at(std::uint64_t address) = 0;
  // Where an access at `address` goes, for the trace ("0000:02:00.0 resource0"); empty when
  // the platform has nothing to add.
  virtual std::string physical_route(std::uint64_t address) = 0;

 protected:
  ~MemoryWindows() = default;
};

// The files a run and the machine read or write, and the claims on functions.
class FilesAndClaims {
 public:
  // Files the platform itself reads or writes: the machine file first, then the EEPROM images.
  virtual std::vector<std::string> own_files() = 0;
  // Asked once before the run's first operation, with the files the run reads or writes and
  // the folders it fills (a capture's): an error line when the run must not start (a trace
  // that cannot be opened, that would overwrite one of those files or lie in such a folder).
  virtual std::optional<std::string> refuse_start(const std::vector<std::string>& run_files,
                                                  const std::vector<std::string>& run_folders) = 0;
  // Lines to show at the end of a run that started, after its last operation.
  virtual std::vector<std::string> finish() = 0;

  // Claims a function for this run so that no other run drives it at the same time; nullptr
  // when another run holds it. A machine that cannot lock hands out a claim that holds nothing.
  [[nodiscard]] virtual std::unique_ptr<DeviceClaim> claim_device(std::uint8_t bus,
                                                                  std::uint8_t devfn) = 0;
  // Asked once the run holds the function, before the first access of its transfer: an error
  // line when what its EEPROM holds cannot be known (the simulated machine reads the chip's
  // EEPROM images here; one that exists but cannot be read stops the run, where it would
  // otherwise read as an erased part). Nothing when the transfer may go on.
  [[nodiscard]] virtual std::optional<std::string> read_eeprom_contents(std::uint8_t bus,
                                                                        std::uint8_t devfn) = 0;
  // Makes every completed write durable where the machine keeps it elsewhere (the simulated
  // machine writes its EEPROM images back). False when it could not; warnings() says why.
  [[nodiscard]] virtual bool flush() = 0;
  // True when the machine could not be built from its description (a machine file that did
  // not load): the run sees a machine without devices, and warnings() said why.
  [[nodiscard]] virtual bool machine_failed() = 0;

 protected:
  ~FilesAndClaims() = default;
};

// Warnings, and what the platform can tell about the functions it shows.
class FunctionQuestions {
 public:
  // Lines the platform wants shown once, before anything else the run prints.
  virtual std::vector<std::string> warnings() = 0;
  // Lines to show before the function bus:devfn is written (a kernel driver bound to it).
  virtual std::vector<std::string> function_warnings(std::uint8_t bus, std::uint8_t devfn) = 0;
  // The kernel driver bound to the function ("pcieport"); empty when none is, or the
  // platform has no drivers.
  virtual std::string bound_driver(std::uint8_t bus, std::uint8_t devfn) = 0;
  // An error line when the function is no longer the device the scan found (removed, or
  // another device at its address), so that what was read from it means nothing; nothing
  // while it still is, or where the platform cannot tell. Asked afresh every time.
  [[nodiscard]] virtual std::optional<std::string> function_lost(std::uint8_t bus,
                                                                 std::uint8_t devfn) = 0;
  // Asked right before the first write to the function: false when it is no longer the
  // device the scan found (warnings() then says what is there instead); nothing is written.
  virtual bool still_the_scanned_device(std::uint8_t bus, std::uint8_t devfn) = 0;
  // Every PCI function the platform shows, in bus and devfn order, whether or not its
  // configuration space can be read. A platform that cannot tell shows none.
  virtual std::vector<PciFunction> pci_functions() = 0;
  // After the bus scan: what the OS lists that the scan could not see ("3 PCI functions are
  // left out"), so that the device list is partial and its numbers may have shifted; nothing
  // when the scan saw every function. Its own lines (warnings()) said which and why.
  [[nodiscard]] virtual std::optional<std::string> functions_left_out() = 0;
  // Why the function at bus:devfn is one of those left out; nothing when it is not.
  [[nodiscard]] virtual std::optional<std::string> function_left_out(std::uint8_t bus,
                                                                     std::uint8_t devfn) = 0;

 protected:
  ~FunctionQuestions() = default;
};

}  // namespace kvo::platform
