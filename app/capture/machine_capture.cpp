// SPDX-License-Identifier: MIT
// Capture of the machine the program runs on as a machine file plus EEPROM images.
#include "machine_capture.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "capture_toml.h"
#include "exit_codes.h"
#include "image_file.h"
#include "interrupts.h"
#include "platform.h"
#include "replacing_file.h"

namespace kvo::app {
namespace {

namespace fs = std::filesystem;

constexpr char MACHINE_FILE[] = "machine.toml";
constexpr char IMAGES_FOLDER[] = "images";

// True when `dir` does not exist yet or is an empty folder; else says why not.
bool is_new_or_empty(const fs::path& dir, Console& console) {
  std::error_code error;
  const fs::file_status status = fs::status(dir, error);
  if (!fs::exists(status)) return true;
  if (!fs::is_directory(status)) {
    print(console, "ERROR: Capture folder \"%s\" exists and is not a folder\n", dir.c_str());
    return false;
  }
  if (!fs::is_empty(dir, error) || error) {
    print(console, "ERROR: Capture folder \"%s\" is not empty\n", dir.c_str());
    return false;
  }
  return true;
}

void print_platform_warnings(Console& console) {
  for (const std::string& line : platform::current_platform().warnings()) {
    print(console, "%s\n", line.c_str());
  }
}

void print_interrupted(Console& console) {
  print(console, "ERROR: Interrupted, nothing is captured\n");
}

// Reads every function and the EEPROM of every KVO chip it can; nothing, with the exit code
// in `exit_code`, when a signal came.
std::optional<std::vector<CapturedDevice>> read_machine(Console& console, int& exit_code) {
  std::vector<CapturedDevice> devices;
  std::vector<CapturedFunction> functions = read_captured_functions();
  if (take_interrupt()) {
    print_interrupted(console);
    exit_code = EXIT_EEPROM_FAILED;
    return std::nullopt;
  }
  for (CapturedFunction& function : functions) {
    std::optional<CapturedModel> model = capture_model(function, console, exit_code);
    if (!model) return std::nullopt;
    CapturedDevice device{std::move(function), std::move(*model), ""};
    if (!device.model.image.empty()) device.image_name = image_name_of(device.function);
    devices.push_back(std::move(device));
  }
  drop_overlapping_bars(devices);  // as the models left the BARs, so that the file loads
  return devices;
}

// The files of one capture, removed again unless the capture completes.
class CaptureFolder {
 public:
  explicit CaptureFolder(fs::path dir) : dir_(std::move(dir)) {}
  ~CaptureFolder() {
    if (complete_) return;
    std::error_code error;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, error);
  }
  CaptureFolder(const CaptureFolder&) = delete;
  CaptureFolder& operator=(const CaptureFolder&) = delete;

  // Makes the folder and the folders above it that are missing.
  [[nodiscard]] bool make_folder(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) return true;
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path && !make_folder(parent)) return false;
    if (fs::create_directory(path, error)) {
      made_.push_back(path);
      return true;
    }
    return fs::is_directory(path, error);  // "dir/" names the folder made for "dir"
  }

  // Writes the file; false after an error line naming it and the reason.
  [[nodiscard]] bool write(const std::string& name, const std::uint8_t* bytes, std::size_t count,
                           Console& console) {
    const fs::path path = dir_ / name;
    AtomicFile out(path.string());
    if (!create_save_file(out, console)) return false;
    const bool saved = finish_save_file(out, bytes, count, console);
    if (saved || fs::exists(path))
      made_.push_back(path);  // a folder sync may fail after the rename
    return saved;
  }

  // The folders made hold their files for good: the folders above them are synced so that
  // their names survive a power cut too. False after an error line naming the folder.
  [[nodiscard]] bool sync_made_folders(Console& console) const {
    for (const fs::path& path : made_) {
      std::error_code error;
      if (!fs::is_directory(path, error)) continue;
      const fs::path parent = path.parent_path();
      if (const int failed = platform::sync_folder(parent.string()); failed != 0) {
        print(console, "ERROR: Unable to save folder \"%s\": %s\n", path.c_str(),
              std::strerror(failed));
        return false;
      }
    }
    return true;
  }

  void keep() { complete_ = true; }

 private:
  fs::path dir_;
  std::vector<fs::path> made_;  // in the order made
  bool complete_ = false;
};

// Writes the images, then the machine file last; false, after an error line, on a failure.
bool write_capture(CaptureFolder& folder, const std::vector<CapturedDevice>& devices,
                   Console& console) {
  for (const CapturedDevice& device : devices) {
    if (device.image_name.empty()) continue;
    if (take_interrupt()) {
      print_interrupted(console);
      return false;
    }
    if (!folder.write(device.image_name, device.model.image.data(), device.model.image.size(),
                      console)) {
      return false;
    }
  }
  const std::string text = machine_file_text(devices);
  if (take_interrupt()) {
    print_interrupted(console);
    return false;
  }
  return folder.write(MACHINE_FILE, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                      console) &&
         folder.sync_made_folders(console);
}

std::size_t image_count(const std::vector<CapturedDevice>& devices) {
  std::size_t count = 0;
  for (const CapturedDevice& device : devices) count += device.image_name.empty() ? 0 : 1;
  return count;
}

// One error line per KVO chip whose EEPROM the capture left out; true when there is one.
bool print_left_out(const std::vector<CapturedDevice>& devices, Console& console) {
  bool any = false;
  for (const CapturedDevice& device : devices) {
    if (device.model.left_out.empty()) continue;
    const CapturedFunction& f = device.function;
    print(console, "ERROR: EEPROM of %02x:%02x.%x [%04X] not captured: %s\n", f.bus, f.slot,
          f.function, f.chip_type, device.model.left_out.c_str());
    any = true;
  }
  return any;
}

}  // namespace

int run_capture(const std::string& dir, Console& console) {
  if (dir.empty()) {
    print(console, "ERROR: Capture folder name is empty\n");
    return EXIT_COMMAND_LINE_ERROR;
  }
  const fs::path folder(dir);
  if (!is_new_or_empty(folder, console)) return EXIT_COMMAND_LINE_ERROR;
  print_platform_warnings(console);
  // Made before the machine is read, so a folder that cannot be made fails at once.
  CaptureFolder files(folder);
  if (!files.make_folder(folder) || !files.make_folder(folder / IMAGES_FOLDER)) {
    print(console, "ERROR: Unable to create capture folder \"%s\"\n", dir.c_str());
    return EXIT_EEPROM_FAILED;
  }
  hold_interrupts();  // from here a signal stops the capture between two reads, leaving nothing
  print(console, "Capturing the machine into \"%s\"...\n", dir.c_str());
  int failure = EXIT_EEPROM_FAILED;
  const std::optional<std::vector<CapturedDevice>> devices = read_machine(console, failure);
  print_platform_warnings(console);
  if (!devices) return failure;
  if (devices->empty()) {  // a machine file that did not load, or no PCI in sight
    print(console, "ERROR: The platform shows no PCI function: nothing is captured\n");
    return EXIT_EEPROM_FAILED;
  }
  if (!write_capture(files, *devices, console)) return EXIT_EEPROM_FAILED;
  files.keep();
  if (TransferReport* report = console.report()) {
    std::size_t bytes = 0;
    for (const CapturedDevice& device : *devices) bytes += device.model.image.size();
    report->bytes = bytes;
  }
  const std::size_t functions = devices->size();
  const std::size_t images = image_count(*devices);
  print(console, "Captured %zu PCI function%s and %zu EEPROM image%s into \"%s\"\n", functions,
        functions == 1 ? "" : "s", images, images == 1 ? "" : "s", (folder / MACHINE_FILE).c_str());
  return print_left_out(*devices, console) ? EXIT_EEPROM_FAILED : EXIT_OK;
}

}  // namespace kvo::app
