// SPDX-License-Identifier: MIT
// The platform of KVOEEP_MACHINE: a simulated machine read from its file when first needed.
#include <exception>
#include <filesystem>
#include <new>

#include "file_claim.h"
#include "printable_text.h"
#include "sim/chip_images.h"
#include "sim/sim_machine.h"

namespace kvo::sim {
namespace {

class MachineFilePlatform final : public platform::Platform {
 public:
  explicit MachineFilePlatform(std::string path) : path_(std::move(path)) {}

  std::uint8_t bios_read_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                      std::uint32_t& value) override {
    return machine().bios_read_config_dword(bus, devfn, reg, value);
  }
  std::uint8_t bios_write_config_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                       std::uint32_t value) override {
    return machine().bios_write_config_dword(bus, devfn, reg, value);
  }
  std::uint32_t io_read_32(std::uint16_t port) override { return machine().io_read_32(port); }
  void io_write_32(std::uint16_t port, std::uint32_t value) override {
    machine().io_write_32(port, value);
  }
  platform::PhysWindow map_physical_window(std::uint64_t address) override {
    return machine().map_physical_window(address);
  }
  std::uint32_t window_read(platform::PhysWindow window, unsigned width) override {
    return machine().window_read(window, width);
  }
  void window_write(platform::PhysWindow window, std::uint32_t value, unsigned width) override {
    machine().window_write(window, value, width);
  }
  void release_physical_window(platform::PhysWindow window) override {
    machine().release_physical_window(window);
  }
  std::optional<std::vector<std::uint8_t>> acpi_table(std::string_view signature) override {
    return machine().acpi_table(signature);
  }
  std::uint64_t now_us() override { return machine().now_us(); }
  void delay_us(std::uint64_t microseconds) override { machine().delay_us(microseconds); }
  std::vector<platform::PciFunction> pci_functions() override { return machine().pci_functions(); }
  std::optional<std::string> function_lost(std::uint8_t bus, std::uint8_t devfn) override {
    return machine().function_lost(bus, devfn);
  }
  bool still_the_scanned_device(std::uint8_t bus, std::uint8_t devfn) override {
    return machine().still_the_scanned_device(bus, devfn);
  }

  // One run at a time drives a chip: a run locks the EEPROM images the chip reaches, by the
  // files themselves, so that runs on other chips of the bench go on meanwhile, and two
  // devices that share one image exclude each other. An image not made yet is held by the
  // folder it is to be made in; a chip that reaches no image is held by the machine file.
  // The images were read before the claim, perhaps while another run was writing them: once
  // the claim holds, the chip's images are read again, and one that cannot be read any more
  // stops the run.
  std::unique_ptr<platform::DeviceClaim> claim_device(std::uint8_t bus,
                                                      std::uint8_t devfn) override {
    const LoadResult& result = parsed();
    if (!result.desc) return platform::claim_by_file_locks({path_});
    const Location chip{bus, static_cast<std::uint8_t>(devfn >> 3),
                        static_cast<std::uint8_t>(devfn & 7)};
    const ChipImages images = chip_images(*result.desc, chip);
    auto claim = platform::claim_by_file_locks(images.locks);
    if (!claim) return claim;
    try {
      machine().reload_images(images.devices);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      return std::make_unique<platform::DeviceClaim>(
          platform::printable("ERROR: Machine file \"" + path_ + "\": " + error.what()));
    }
    return claim;
  }
  // What the chip's EEPROMs hold is read before the transfer's first access: an image that
  // exists but cannot be read stops the run here, rather than reading as an erased part.
  std::optional<std::string> read_eeprom_contents(std::uint8_t bus, std::uint8_t devfn) override {
    const LoadResult& result = parsed();
    if (!result.desc) return std::nullopt;
    const Location chip{bus, static_cast<std::uint8_t>(devfn >> 3),
                        static_cast<std::uint8_t>(devfn & 7)};
    const auto failure = machine().read_images(chip_images(*result.desc, chip).devices);
    if (!failure) return std::nullopt;
    return platform::printable("ERROR: Machine file \"" + path_ + "\": " + *failure);
  }
  bool flush() override { return machine().flush(); }
  bool machine_failed() override {
    (void)machine();
    return failed_;
  }

  // Every line names the machine file or an image: control bytes in those names (or in the
  // file's text that an error quotes) are shown as \xNN.
  std::vector<std::string> warnings() override {
    std::vector<std::string> lines = machine().warnings();
    if (!error_.empty()) {
      lines.insert(lines.begin(), "ERROR: Machine file \"" + path_ + "\": " + error_);
      error_.clear();
    }
    for (std::string& line : lines) line = platform::printable(line);
    return lines;
  }

  // The machine file and the EEPROM images it names (read, not yet loaded).
  std::vector<std::string> own_files() override {
    std::vector<std::string> files{path_};
    const LoadResult& result = parsed();
    if (!result.desc) return files;
    for (const DeviceDescription& device : result.desc->devices) {
      if (device.eeprom && device.eeprom->image) files.push_back(device.eeprom->image->string());
    }
    return files;
  }

 private:
  const LoadResult& parsed() {
    if (!parsed_) parsed_ = load_machine_file(path_);
    return *parsed_;
  }

  SimMachine& machine() {
    if (!machine_) load();
    return *machine_;
  }

  void load() {
    const LoadResult& result = parsed();
    if (result.desc) {
      try {
        machine_ = build_machine(*result.desc);
        return;
      } catch (const std::bad_alloc&) {
        throw;  // the run ends with "ERROR: Out of memory"
      } catch (const std::exception& error) {
        error_ = error.what();
      }
    } else if (result.line != 0) {
      error_ = "line " + std::to_string(result.line) + ", column " + std::to_string(result.column) +
               ": " + result.reason;
    } else {
      error_ = result.reason;
    }
    failed_ = true;
    machine_ = build_machine(MachineDescription{});  // a machine without devices
  }

  std::string path_;
  std::optional<LoadResult> parsed_;  // the machine file, read once
  std::string error_;
  bool failed_ = false;  // the file did not load: machine_ has no devices
  std::unique_ptr<SimMachine> machine_;
};

}  // namespace

std::unique_ptr<platform::Platform> make_machine_file_platform(const std::string& path) {
  return std::make_unique<MachineFilePlatform>(path);
}

}  // namespace kvo::sim
