// SPDX-License-Identifier: MIT
// The program's outermost sequence and its exit codes.
#include "run_program.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>
#include <string_view>

#include "bench_files.h"
#include "device_listing.h"
#include "device_readiness.h"
#include "device_selection.h"
#include "eeprom_operation.h"
#include "exit_codes.h"
#include "interrupts.h"
#include "kvo_library.h"
#include "listing_gaps.h"
#include "machine_capture.h"
#include "options.h"
#include "platform.h"

namespace kvo::app {
namespace {

void print_not_dos(Console& console) {
  print(console,
        "\n      ERROR:\n\n"
        "        This application is designed for execution in a\n"
        "        true DOS environment.  The current OS detected is\n"
        "        Windows NT/2000/XP.  This application will not\n"
        "        function properly in this environment.\n\n");
}

// Windows sets OS=Windows_NT; build systems and containers set OS to anything else, which is
// no reason to stop.
bool names_windows_nt(const char* os) {
  constexpr std::string_view WINDOWS_NT = "Windows_NT";
  if (os == nullptr) return false;
  const std::string_view value(os);
  return std::equal(value.begin(), value.end(), WINDOWS_NT.begin(), WINDOWS_NT.end(),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// Lines the platform wants shown before the program touches a device.
void print_platform_warnings(Console& console) {
  for (const std::string& line : platform::current_platform().warnings()) {
    print(console, "%s\n", line.c_str());
  }
}

// The transfer on the opened device: the byte-count check, the presence check, the operation
// and the flush of what it wrote; returns the exit code.
int transfer_on_open_device(DeviceHandle& handle, const ProgramOptions& options, Console& console) {
  if (!extra_byte_count_fits(handle, options, console)) {
    (void)close_device(&handle);
    return EXIT_COMMAND_LINE_ERROR;
  }
  if (!eeprom_config_registers_present(handle, console)) {
    (void)close_device(&handle);
    return EXIT_EEPROM_FAILED;
  }
  StatusCode status = STATUS_FAILED;
  const std::uint32_t presence = check_eeprom_present(&handle, &status);
  if (status == STATUS_MAP_FAILED) {  // part of the chip's registers lies where nothing maps
    print_platform_warnings(console);
    print(console,
          "ERROR: The EEPROM control register of %02x:%02x.%x cannot be reached; nothing was "
          "written\n",
          handle.locator.bus, handle.locator.slot, handle.locator.function);
    (void)close_device(&handle);
    return EXIT_EEPROM_FAILED;
  }
  if (status == STATUS_SUCCESS && presence == EEPROM_ABSENT) {
    if (options.ignore_missing_eeprom == 0) {
      print(console, "ERROR: KVO chip reports no EEPROM present, unable to continue\n");
      return EXIT_EEPROM_NOT_PRESENT;
    }
    print(console, "WARNING: KVO chip reports no EEPROM present, ignoring\n");
  }
  hold_interrupts();  // from here a signal stops the transfer between two values
  int code = run_eeprom_operation(handle, options, console) ? EXIT_OK : EXIT_EEPROM_FAILED;
  // A load that stopped early wrote values too: they reach the machine while the claim holds.
  if (!platform::current_platform().flush()) code = EXIT_EEPROM_FAILED;
  print_platform_warnings(console);  // what the transfer met, e.g. a mapping refused
  (void)close_device(&handle);
  return code;
}

// Lines the platform has for the end of a run that started (e.g. a trace write that failed).
void print_platform_finish(Console& console) {
  for (const std::string& line : platform::current_platform().finish()) {
    print(console, "%s\n", line.c_str());
  }
}

// A signal the load did not take came after its last value: the load went on to its end, and
// the EEPROM holds what the exit code says. The run ends as the load did, saying so.
int end_of_load(int code, Console& console) {
  if (take_interrupt() && code == EXIT_OK) {
    print(console, "WARNING: Interrupted after the last value; the EEPROM holds the whole file\n");
  }
  return code;
}

// The OS test, the options, and whether the platform may start: EXIT_OK to go on.
int prepare_run(const std::vector<std::string>& args, ProgramOptions& options, Console& console,
                bool& help) {
  if (names_windows_nt(std::getenv("OS"))) {
    print_not_dos(console);
    return EXIT_NOT_DOS;
  }
  const std::int8_t parsed = parse_options(args, options, console);
  help = parsed == OPTIONS_HELP;
  if (parsed == OPTIONS_ERROR) return EXIT_COMMAND_LINE_ERROR;
  if (help) return EXIT_OK;
  if (const auto refusal = output_onto_bench(options)) {
    print(console, "%s\n", refusal->c_str());
    return EXIT_COMMAND_LINE_ERROR;
  }
  if (const auto refusal = platform::current_platform().refuse_start(
          {options.file_name, options.backup_file}, {options.capture_dir})) {
    print(console, "%s\n", refusal->c_str());
    return EXIT_COMMAND_LINE_ERROR;
  }
  return EXIT_OK;
}

// What the options ask of the machine: a capture, the device list, or one device's transfer.
// `diagnostics` takes what is not the run's own output.
int run_on_machine(const ProgramOptions& options, Console& console, Console& diagnostics) {
  if (options.operation == Operation::capture) return run_capture(options.capture_dir, console);
  // What the platform knows up front, then what the bus scan met, before the device list.
  print_platform_warnings(diagnostics);
  DeviceLocator first = wildcard_locator();
  (void)find_device(&first, 0);
  print_platform_warnings(diagnostics);
  switch (options.operation) {
    case Operation::list: {
      const int code = list_devices(console, diagnostics, options.json);
      // The machine file did not load (its error line is out): no list stands for the machine.
      if (platform::current_platform().machine_failed()) return EXIT_INVALID_SELECTION;
      // Functions left out of the scan: what was printed is not the whole machine.
      return listing_complete(diagnostics) ? code : EXIT_OPEN_ERROR;
    }
    case Operation::capture:  // served before the scan
    case Operation::none:
    case Operation::save:
    case Operation::load:
    case Operation::verify:
      break;
  }

  if (!numbering_trustworthy(options, console)) return EXIT_OPEN_ERROR;
  DeviceLocator locator{};
  const std::int8_t selected = options.device_address
                                   ? select_device_at(locator, *options.device_address)
                                   : select_device(locator, options.device_number, console);
  if (selected < 0) return EXIT_OK;
  if (selected == 0 && options.device_address &&
      address_left_out(*options.device_address, console)) {
    return EXIT_OPEN_ERROR;
  }
  if (selected == 0) {
    print(console, "ERROR: Unable to select device or device does not exist\n");
    return EXIT_INVALID_SELECTION;
  }
  // Held until the run ends, so that no other run drives the chip meanwhile.
  const auto claim = platform::current_platform().claim_device(
      locator.bus, static_cast<std::uint8_t>(locator.slot << 3 | locator.function));
  if (!claim) {
    print(console, "ERROR: Device is in use by another kvoeep run\n");
    return EXIT_OPEN_ERROR;
  }
  if (!claim->refusal().empty()) {
    print(console, "%s\n", claim->refusal().c_str());
    return EXIT_OPEN_ERROR;
  }
  DeviceHandle handle{};
  if (open_device(&locator, &handle) != STATUS_SUCCESS) {
    print(console, "ERROR: Unable to select device\n");
    return EXIT_OPEN_ERROR;
  }
  print(console, "Selected: %04x %04x [b:%02x s:%02x f:%02x]\n", handle.locator.device_id,
        handle.locator.vendor_id, handle.locator.bus, handle.locator.slot, handle.locator.function);
  if (!chip_ready_for_transfer(handle, console)) {
    (void)close_device(&handle);
    return EXIT_OPEN_ERROR;
  }
  return transfer_on_open_device(handle, options, console);
}

// A run whose result is what it prints: the help, the version, the device list, a verify.
bool result_is_output(const ProgramOptions& options, bool help) {
  return help || options.operation == Operation::list || options.operation == Operation::verify;
}

// The whole run; a run that runs out of memory fails with a message instead of aborting.
// `output_is_result` tells whether the run's result is its output. In --list modes every line
// but the listing's goes to `errors`, standard error.
int run_all_steps(const std::vector<std::string>& args, Console& console, Console& errors,
                  bool& listing, bool& output_is_result) {
  try {
    ProgramOptions options;
    bool help = false;
    int code = prepare_run(args, options, console, help);
    output_is_result = result_is_output(options, help);
    if (code == EXIT_OK && !help) {
      listing = options.operation == Operation::list;
      Console& diagnostics = listing ? errors : console;
      code = run_on_machine(options, console, diagnostics);
      print_platform_warnings(diagnostics);  // whatever is still queued, on every path from here
      run_exit_routines();  // the service's last accesses come before the platform's last word
      print_platform_finish(diagnostics);
      if (options.operation == Operation::load) code = end_of_load(code, console);
    }
    return code;
  } catch (const std::bad_alloc&) {
    run_exit_routines();
    (listing ? errors : console).write("ERROR: Out of memory\n");
    return EXIT_EEPROM_FAILED;
  }
}

}  // namespace

int run_program(const std::vector<std::string>& args, Console& console) {
  ErrorConsole errors(console);
  bool listing = false;
  bool output_is_result = false;
  const int code = run_all_steps(args, console, errors, listing, output_is_result);
  // Output that was lost is a failed run when the output was all it gave; nothing more is
  // printed, as it would be lost too. A transfer keeps its own result.
  if (output_is_result && console.output_lost()) return EXIT_EEPROM_FAILED;
  if (code != EXIT_OK) {
    print(listing ? errors : console, "  -- KvoEep halted (error %02d) --\n", code);
  }
  return code;
}

}  // namespace kvo::app
