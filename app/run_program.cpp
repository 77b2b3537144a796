// SPDX-License-Identifier: MIT
// The program's outermost sequence and its exit codes.
#include "run_program.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "bench_files.h"
#include "device_listing.h"
#include "device_readiness.h"
#include "device_selection.h"
#include "eeprom_operation.h"
#include "exit_codes.h"
#include "interrupts.h"
#include "json_result.h"
#include "kvo_library.h"
#include "listing_gaps.h"
#include "long_options.h"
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
  const auto devfn = static_cast<std::uint8_t>(handle.locator.slot << 3 | handle.locator.function);
  if (const auto unknown =
          platform::current_platform().read_eeprom_contents(handle.locator.bus, devfn)) {
    print(console, "%s\n", unknown->c_str());
    (void)close_device(&handle);
    return EXIT_EEPROM_FAILED;
  }
  if (!eeprom_config_registers_present(handle, console)) {
    (void)close_device(&handle);
    return EXIT_EEPROM_FAILED;
  }
  // A load writes anyway, and from the presence test's first write on a signal waits for the
  // test to put the tested value back; every other run tests without writing.
  const bool load = options.operation == Operation::load;
  if (load) hold_interrupts();
  StatusCode status = STATUS_FAILED;
  const std::uint32_t presence = load ? check_eeprom_present(&handle, &status)
                                      : check_eeprom_present_read_only(&handle, &status);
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
  int code = EXIT_EEPROM_FAILED;
  switch (run_eeprom_operation(handle, options, console)) {
    case TransferOutcome::ok:
      code = EXIT_OK;
      break;
    case TransferOutcome::differs:
      code = EXIT_EEPROM_DIFFERS;
      break;
    case TransferOutcome::failed:
      break;
  }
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

// Where the lines of a run go.
struct RunStreams {
  Console& text;     // the run's own lines: standard output, or standard error under --json
  Console& errors;   // standard error
  Console& listing;  // the --list table or array: standard output
};

// What the run was, for the end of it.
struct RunShape {
  Operation operation = Operation::none;  // as far as the command line was read
  bool listing = false;                   // a --list run, past its command line
  bool output_is_result = false;          // what it prints is all it gives
};

// The bus address as the result names it: DDDD:BB:SS.F, lower-case hex.
std::string address_text(std::uint16_t domain, unsigned bus, unsigned slot, unsigned function) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", domain, bus, slot, function);
  return text;
}

// The opened device's chip type goes into the report, where the run keeps one (its address is
// there from the selection).
void report_chip_type(DeviceHandle& handle, Console& console) {
  TransferReport* report = console.report();
  if (report == nullptr) return;
  std::uint32_t chip_type = 0;
  std::uint8_t chip_revision = 0;
  if (get_chip_type(&handle, &chip_type, &chip_revision) == STATUS_SUCCESS) {
    report->chip_type = chip_type;
  }
}

// The device list, on a machine whose file loaded: the JSON form prints nothing at all for a
// machine that is not there.
int run_listing(const ProgramOptions& options, const RunStreams& streams) {
  const bool failed = platform::current_platform().machine_failed();
  if (failed && options.json) return EXIT_INVALID_SELECTION;
  const int code = list_devices(streams.listing, streams.errors, options.json);
  // The machine file did not load (its error line is out): no list stands for the machine.
  if (failed) return EXIT_INVALID_SELECTION;
  // Functions left out of the scan: what was printed is not the whole machine.
  return listing_complete(streams.errors) ? code : EXIT_OPEN_ERROR;
}

// What the options ask of the machine: a capture, the device list, or one device's transfer.
int run_on_machine(const ProgramOptions& options, const RunStreams& streams) {
  Console& console = streams.text;
  if (options.operation == Operation::capture) return run_capture(options.capture_dir, console);
  // What is not the run's own output: in --list modes, standard error.
  Console& diagnostics = options.operation == Operation::list ? streams.errors : console;
  // What the platform knows up front, then what the bus scan met, before the device list.
  print_platform_warnings(diagnostics);
  DeviceLocator first = wildcard_locator();
  (void)find_device(&first, 0);
  print_platform_warnings(diagnostics);
  switch (options.operation) {
    case Operation::list:
      return run_listing(options, streams);
    case Operation::capture:  // served before the scan
    case Operation::none:
    case Operation::save:
    case Operation::load:
    case Operation::verify:
      break;
  }

  if (TransferReport* report = console.report(); report != nullptr && options.device_address) {
    const BusAddress& at = *options.device_address;
    report->address = address_text(at.domain, at.bus, at.slot, at.function);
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
  if (TransferReport* report = console.report()) {
    report->address = address_text(0, locator.bus, locator.slot, locator.function);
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
  report_chip_type(handle, console);
  print(console, "Selected: %04x %04x [b:%02x s:%02x f:%02x]\n", handle.locator.device_id,
        handle.locator.vendor_id, handle.locator.bus, handle.locator.slot, handle.locator.function);
  if (transfer_refused(handle, console)) {  // before the first access, the presence test's too
    (void)close_device(&handle);
    return EXIT_EEPROM_FAILED;
  }
  if (!chip_ready_for_transfer(handle, console)) {
    (void)close_device(&handle);
    return EXIT_OPEN_ERROR;
  }
  return transfer_on_open_device(handle, options, console);
}

// A run whose result is what it prints: the help, the usage text, the version, and every run
// with an option whose row in the option table says so (the device list, a verify, --json).
bool result_is_output(const ProgramOptions& options, bool help) {
  return help || options.output_is_result;
}

// The whole run; a run that runs out of memory fails with a message instead of aborting.
int run_all_steps(const std::vector<std::string>& args, const RunStreams& streams,
                  RunShape& shape) {
  Console& console = streams.text;
  try {
    ProgramOptions options;
    bool help = false;
    int code = prepare_run(args, options, console, help);
    shape.operation = options.operation;
    shape.output_is_result = result_is_output(options, help);
    if (code == EXIT_OK && !help) {
      shape.listing = options.operation == Operation::list;
      Console& diagnostics = shape.listing ? streams.errors : console;
      code = run_on_machine(options, streams);
      print_platform_warnings(diagnostics);  // whatever is still queued, on every path from here
      run_exit_routines();  // the service's last accesses come before the platform's last word
      print_platform_finish(diagnostics);
      if (options.operation == Operation::load) code = end_of_load(code, console);
    }
    return code;
  } catch (const std::bad_alloc&) {
    run_exit_routines();
    (shape.listing ? streams.errors : console).write("ERROR: Out of memory\n");
    return EXIT_EEPROM_FAILED;
  }
}

// Standard output that could not be written: a run that had something to print fails when
// that output was its result, or when standard output was closed. It says so on standard
// error, as its halt line; a failure keeps its own exit code.
int end_of_output(int code, const RunShape& shape, Console& console) {
  if (!console.output_lost()) return code;
  const int error = console.output_error();
  if (!shape.output_is_result && error != EBADF) return code;  // a transfer keeps its result
  ErrorConsole errors(console);
  print(errors, "ERROR: write error: %s\n", std::strerror(error != 0 ? error : EIO));
  const int ended = code == EXIT_OK ? EXIT_EEPROM_FAILED : code;
  print(errors, "  -- KvoEep halted (error %02d) --\n", ended);
  return ended;
}

void print_halt_line(Console& console, int code) {
  if (code != EXIT_OK) print(console, "  -- KvoEep halted (error %02d) --\n", code);
}

// --json anywhere on the command line: the run's lines go to standard error, and standard
// output gets the result object alone (a listing keeps its array, or nothing).
int run_with_json_result(const std::vector<std::string>& args, Console& console) {
  JsonResultConsole json(console);
  ErrorConsole errors(console);
  RunShape shape;
  int code = run_all_steps(args, {json, errors, console}, shape);
  shape.output_is_result = true;
  if (console.output_lost()) return end_of_output(code, shape, console);
  if (shape.listing) {
    print_halt_line(errors, code);
    return code;
  }
  json.write_result(shape.operation, code);
  if (console.output_lost()) return end_of_output(code, shape, console);
  print_halt_line(errors, code);
  return code;
}

}  // namespace

int run_program(const std::vector<std::string>& args, Console& console) {
  if (json_result_asked(args)) return run_with_json_result(args, console);
  ErrorConsole errors(console);
  RunShape shape;
  const int code = run_all_steps(args, {console, errors, console}, shape);
  if (console.output_lost()) return end_of_output(code, shape, console);
  print_halt_line(shape.listing ? static_cast<Console&>(errors) : console, code);
  return code;
}

}  // namespace kvo::app
