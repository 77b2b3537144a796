// SPDX-License-Identifier: MIT
// The platform of KVOEEP_MACHINE: a simulated machine read from its file when first needed.
#include <exception>
#include <filesystem>
#include <new>

#include "file_claim.h"
#include "forwarding_platform.h"
#include "printable_text.h"
#include "sim/chip_images.h"
#include "sim/sim_machine.h"

namespace kvo::sim {
namespace {

// Every operation of the machine's tables goes to the simulated machine, built when first
// asked; the files, the claims and the warnings are this platform's own.
class MachineFilePlatform final : public platform::ForwardingPlatform {
 public:
  explicit MachineFilePlatform(std::string path)
      : ForwardingPlatform(nullptr), path_(std::move(path)) {}

  // The machine has no say at the start or the end of a run (asking it would build it before
  // the run may start).
  std::optional<std::string> refuse_start(const std::vector<std::string>&,
                                          const std::vector<std::string>&) override {
    return std::nullopt;
  }
  std::vector<std::string> finish() override { return {}; }

  // One run at a time drives a chip: a run locks the EEPROM images the chip reaches, by the
  // files themselves, so that runs on other chips of the bench go on meanwhile, and two
  // devices that share one image exclude each other. An image not made yet is held by the
  // folder it is to be made in; a chip that reaches no image is held by the machine file.
  // The images were read before the claim, perhaps while another run was writing them: once
  // the claim holds, the chip's images are read again, and one that cannot be read any more
  // stops the run.
  std::unique_ptr<platform::DeviceClaim> claim_device(std::uint8_t bus,
                                                      std::uint8_t devfn) override {
    const std::optional<ChipImages> images = images_of(bus, devfn);
    if (!images) return platform::claim_by_file_locks({path_});
    auto claim = platform::claim_by_file_locks(images->locks);
    if (!claim) return claim;
    try {
      machine().reload_images(images->devices);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      return std::make_unique<platform::DeviceClaim>(file_error(error.what()));
    }
    return claim;
  }
  // What the chip's EEPROMs hold is read before the transfer's first access: an image that
  // exists but cannot be read stops the run here, rather than reading as an erased part.
  std::optional<std::string> read_eeprom_contents(std::uint8_t bus, std::uint8_t devfn) override {
    const std::optional<ChipImages> images = images_of(bus, devfn);
    if (!images) return std::nullopt;
    const auto failure = machine().read_images(images->devices);
    if (!failure) return std::nullopt;
    return file_error(*failure);
  }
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

 protected:
  platform::Platform& inner() override { return machine(); }

 private:
  // What a run on the chip at bus:devfn reaches and locks; nothing when the file did not load.
  std::optional<ChipImages> images_of(std::uint8_t bus, std::uint8_t devfn) {
    const LoadResult& result = parsed();
    if (!result.desc) return std::nullopt;
    const Location chip{bus, static_cast<std::uint8_t>(devfn >> 3),
                        static_cast<std::uint8_t>(devfn & 7)};
    return chip_images(*result.desc, chip);
  }

  // The error line of a claim or a transfer that the file's images stop.
  std::string file_error(const std::string& why) const {
    return platform::printable("ERROR: Machine file \"" + path_ + "\": " + why);
  }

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
