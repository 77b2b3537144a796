// SPDX-License-Identifier: MIT
// What a run found out besides its console lines: the figures of the --json result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvo::app {

// How a transfer ended. A verify that read the whole file and found it differs is not a
// failure: the EEPROM was read, and a caller acts on the difference.
enum class TransferOutcome { ok, differs, failed };

// One value a verify found different, as its console line shows it.
struct ValueDifference {
  std::size_t offset = 0;
  std::uint32_t eeprom = 0;
  std::uint32_t file = 0;
  int digits = 8;  // hexadecimal digits of the two values: 8 (32-bit values) or 2 (bytes)
};

// Filled in as the run goes; a field stays empty where the run did not get that far or the
// operation has no such figure.
struct TransferReport {
  std::optional<std::string> address;      // "DDDD:BB:SS.F" of the selected (or named) device
  std::optional<std::uint32_t> chip_type;  // once the device is open
  std::optional<std::size_t> bytes;        // saved, loaded (the file's length) or compared
  std::optional<std::size_t> changed;      // a load: the values it wrote
  std::vector<ValueDifference> found;      // a verify: every difference, in offset order
  bool compared_all = false;               // the verify read the whole file
  std::optional<std::string> backup;       // the backup file, once it was saved
  std::optional<std::string> seconds;      // as the load's Complete line prints it

  void count_write() { changed = changed.value_or(0) + 1; }
};

}  // namespace kvo::app
