// SPDX-License-Identifier: MIT
// Choosing the device: the numbered list and prompt, or the -d number.
#include "device_selection.h"

#include <cctype>
#include <optional>
#include <string>

#include "kvo_library.h"

namespace kvo::app {
namespace {

constexpr std::uint32_t NOT_A_KVO_CHIP = 0;
// The device list is in bus, slot and function order: searching it slot by slot passes, and
// reads, only the functions of that slot, so a list of thousands costs no more per function
// than one of three.
constexpr unsigned LAST_SCANNED_BUS = 254;  // the scan never lists bus 255 (a wildcard here)
constexpr unsigned SLOTS_PER_BUS = 32;
constexpr unsigned FUNCTIONS_PER_SLOT = 8;
constexpr int SELECTION_RESULT_LIMIT = 127;  // the result is a signed byte; only its sign counts

struct Examined {
  std::uint32_t chip_type = NOT_A_KVO_CHIP;
  std::uint8_t chip_revision = 0;
  std::uint8_t port_type = PORT_TYPE_NONE;
};

// Opens the found device, reads its chip type and port type, and closes it again.
Examined examine(const DeviceLocator& key) {
  Examined seen;
  DeviceHandle handle{};
  (void)open_device(&key, &handle);
  (void)get_chip_type(&handle, &seen.chip_type, &seen.chip_revision);
  PcieProperties pcie{};
  (void)get_pcie_properties(&handle, &pcie);
  seen.port_type = pcie.port_type;
  (void)close_device(&handle);
  return seen;
}

bool is_listed(const Examined& seen) {
  return seen.chip_type != NOT_A_KVO_CHIP && seen.port_type != PORT_TYPE_DOWNSTREAM;
}

enum class Entry { number, not_a_number, end_of_input };

bool is_blank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// One decimal number typed at the prompt, with blanks around it; blank lines are skipped. A
// line holding anything else ("0x1", "1abc", "1 2") is not a number.
Entry read_entry(Console& console, long& number) {
  for (;;) {
    std::optional<std::string> line = console.read_line();
    if (!line) return Entry::end_of_input;
    std::size_t i = 0;
    while (i < line->size() && is_blank((*line)[i])) ++i;
    if (i == line->size()) continue;
    bool negative = false;
    if ((*line)[i] == '+' || (*line)[i] == '-') negative = (*line)[i++] == '-';
    if (i == line->size() || !std::isdigit(static_cast<unsigned char>((*line)[i]))) {
      return Entry::not_a_number;
    }
    number = 0;
    for (; i < line->size() && std::isdigit(static_cast<unsigned char>((*line)[i])); ++i) {
      if (number < 1000000) number = number * 10 + ((*line)[i] - '0');
    }
    while (i < line->size() && is_blank((*line)[i])) ++i;
    if (i != line->size()) return Entry::not_a_number;
    if (negative) number = -number;
    return Entry::number;
  }
}

// Shows the prompt until the entry is 0..count; nothing at end of input.
std::optional<long> ask_operator(Console& console, int count) {
  for (;;) {
    print(console, "\t   Device selection --> ");
    long number = -1;
    const Entry entry = read_entry(console, number);
    if (entry == Entry::end_of_input) return std::nullopt;
    if (entry == Entry::number && number >= 0 && number <= count) return number;
  }
}

// A positive result however many devices are listed.
std::int8_t selection_result(int count) {
  return static_cast<std::int8_t>(count < SELECTION_RESULT_LIMIT ? count : SELECTION_RESULT_LIMIT);
}

}  // namespace

void for_each_listed_device(const std::function<bool(const ListedDevice&)>& visit) {
  int count = 0;
  for (unsigned bus = 0; bus <= LAST_SCANNED_BUS; ++bus) {
    DeviceLocator on_bus = wildcard_locator();
    on_bus.bus = static_cast<std::uint8_t>(bus);
    if (find_device(&on_bus, 0) != STATUS_SUCCESS) continue;
    for (unsigned slot = 0; slot < SLOTS_PER_BUS; ++slot) {
      for (unsigned match = 0; match < FUNCTIONS_PER_SLOT; ++match) {
        DeviceLocator key = wildcard_locator();
        key.bus = static_cast<std::uint8_t>(bus);
        key.slot = static_cast<std::uint8_t>(slot);
        if (find_device(&key, static_cast<std::uint8_t>(match)) != STATUS_SUCCESS) break;
        const Examined seen = examine(key);
        if (!is_listed(seen)) continue;
        if (!visit({++count, key, seen.chip_type, seen.chip_revision})) return;
      }
    }
  }
}

std::int8_t select_device(DeviceLocator& locator, std::int64_t device_number, Console& console) {
  const bool interactive = device_number == -1;
  if (interactive) print(console, "\n");
  std::vector<DeviceLocator> listed;
  int count = 0;
  bool chosen = false;
  for_each_listed_device([&](const ListedDevice& device) {
    const DeviceLocator& key = device.locator;
    listed.push_back(key);
    ++count;
    if (interactive) {
      print(console, "\t\t    %2d. %04x %04x  [%04X %02X - b:%02x s:%02x f:%02x]\n", count,
            key.device_id, key.vendor_id, device.chip_type, device.chip_revision, key.bus, key.slot,
            key.function);
    } else if (count - 1 == device_number) {
      locator = key;
      chosen = true;
      return false;
    }
    return true;
  });
  if (chosen) return selection_result(count);
  if (count == 0 || !interactive) return 0;
  print(console, "\t\t     0. Cancel\n\n");
  const std::optional<long> choice = ask_operator(console, count);
  if (!choice) {
    print(console, "\n");
    return 0;
  }
  print(console, "\n");
  if (*choice == 0) return -1;
  locator = listed[static_cast<std::size_t>(*choice - 1)];
  print(console, "\n");
  return selection_result(count);
}

std::int8_t select_device_at(DeviceLocator& locator, const BusAddress& address) {
  if (address.domain != 0) return 0;  // the service sees domain 0 only
  std::int8_t found = 0;
  for_each_listed_device([&](const ListedDevice& device) {
    const DeviceLocator& key = device.locator;
    if (key.bus != address.bus || key.slot != address.slot || key.function != address.function) {
      return true;
    }
    locator = key;
    found = selection_result(device.number);
    return false;
  });
  return found;
}

}  // namespace kvo::app
