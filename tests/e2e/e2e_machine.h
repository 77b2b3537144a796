// SPDX-License-Identifier: MIT
// Machine files for end-to-end tests: one chip of a family at 02:00.0 with its EEPROM image.
#pragma once

#include <cstdio>
#include <string>

#include "chip_type.h"
#include "test_support.h"

namespace kvo::test {

// A machine whose accesses take no time; unless the keys give other times, its parts take
// none either (command_us, transfer_us and write_cycle_us 0), so that a test of what a load
// does is not also a test of how long it waits.
struct ChipSetup {
  ChipSetup(std::uint16_t chip_id, std::uint8_t revision_id = 0, std::string extra = "",
            std::string eeprom = "", std::uint64_t ns = 0)
      : chip(chip_id),
        revision(revision_id),
        extra_keys(std::move(extra)),
        eeprom_keys(std::move(eeprom)),
        access_ns(ns) {}
  std::uint16_t chip;  // device ID (and chip type)
  std::uint8_t revision;
  std::string extra_keys;   // more device keys (e.g. model keys)
  std::string eeprom_keys;  // more eeprom keys
  std::uint64_t access_ns;
  std::string machine_keys;  // more [machine] keys
};

// A chip whose controller or SPI link takes 100 µs a command or byte and whose part takes 1 ms
// a write, on a machine that keeps the wall clock's pace: a whole transfer lasts seconds of
// real time and one value a millisecond or so, so that a signal or a second run sent at the
// first progress mark meets it between values.
inline ChipSetup board_paced(std::uint16_t chip) {
  const bool spi = chip == 0x2350 || chip == 0x2351;
  ChipSetup setup(chip, 0, spi ? "transfer_us = 100\n" : "command_us = 100\n",
                  "write_cycle_us = 1000");
  setup.machine_keys = "real_time = true\n";
  return setup;
}

// "key = 0" for a time the keys leave out.
inline std::string instant_unless_given(const std::string& keys, const std::string& key) {
  return keys.find(key) == std::string::npos ? key + " = 0" : "";
}

// Every register-image row of the layout table, and every whole-EEPROM chip.
struct RegisterRow {
  std::uint16_t chip;
  std::uint8_t revision;
  std::size_t image_size;
  unsigned width;
  bool crc;
};

inline constexpr RegisterRow REGISTER_ROWS[] = {
    {0x2353, 0xB9, 888, 4, true}, {0x2353, 0xBA, 1004, 4, true}, {0x2614, 0, 7740, 4, true},
    {0x2621, 0, 7740, 4, true},   {0x2622, 0, 7740, 4, true},    {0x2620, 0, 12176, 4, true},
    {0x2631, 0, 12176, 4, true},  {0x2645, 0, 12176, 4, true},   {0x4712, 0, 136, 2, false},
    {0x4721, 0, 100, 2, false},   {0x4728, 0, 100, 2, false},    {0x4328, 0, 100, 2, false},
    {0x5160, 0, 100, 2, false},   {0x4726, 0, 88, 2, false},     {0x4743, 0, 88, 2, false},
};

inline constexpr std::uint16_t WHOLE_CHIPS[] = {0x2350, 0x2351, 0x2632, 0x2646, 0x2658, 0x2659};

inline std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// The chip's EEPROM link as the catalogue describes it; an empty one for a chip it lacks.
inline EepromLink link_for(std::uint16_t chip) {
  const ChipInfo* info = find_chip(chip);
  return info != nullptr ? eeprom_link(*info) : EepromLink{};
}

// The model and default keys that make the chip work on the simulated machine, from the
// chip's EEPROM link: the link's bench model, its control register where it differs from the
// protocol's, and the bridge header of the chips behind a configuration window.
inline std::string model_keys_for(std::uint16_t chip) {
  const EepromLink link = link_for(chip);
  std::string keys = "model = \"" + std::string(link.bench_model) + "\"\n";
  const std::uint32_t usual = link_of(link.protocol).control_register;
  if (link.space == LinkSpace::local_space && link.control_register != usual) {
    keys += "control_register = " + hex(link.control_register) + "\n";
  }
  if (link.space == LinkSpace::config_window) keys += "header_type = 1\n";
  return keys;
}

// The EEPROM each chip gets on the simulated machine: the part its link describes (93C46 with
// 6 address bits or 93C66 on the local-bus bridges, 8 KiB behind the SPI link, 16 KiB behind
// the controller).
inline std::size_t eeprom_size_for(std::uint16_t chip) {
  return part_size(link_for(chip));
}

inline std::string eeprom_size_keys_for(std::uint16_t chip) {
  const std::string size = "size = " + std::to_string(eeprom_size_for(chip));
  const EepromLink link = link_for(chip);
  const bool own_bits =
      link.address_bits != 0 && link.address_bits != link_of(link.protocol).address_bits;
  return own_bits ? "address_bits = " + std::to_string(link.address_bits) + ", " + size : size;
}

// Writes bench.toml into the folder, the EEPROM backed by eeprom.bin there.
inline std::filesystem::path write_chip_machine(const TempDir& dir, const ChipSetup& setup) {
  std::string text = "[machine]\naccess_ns = " + std::to_string(setup.access_ns) + "\n" +
                     setup.machine_keys + "\n";
  text += "[[device]]\nlocation = \"02:00.0\"\nvendor = 0x2C6F\ndevice = " + hex(setup.chip) +
          "\nrevision = " + hex(setup.revision) + "\n";
  const EepromLink link = link_for(setup.chip);
  if (link.space == LinkSpace::local_space) {
    text += "bars = [ { size = 0x200, address = 0xFE000000, type = \"mem32\" } ]\n";
  } else if (link.space != LinkSpace::config_window) {
    text += "bars = [ { size = 0x40000, address = 0xFD000000, type = \"mem32\" } ]\n";
  }
  text += model_keys_for(setup.chip) + setup.extra_keys;
  if (link.space != LinkSpace::local_space) {
    const char* link_time = link.space == LinkSpace::config_window ? "transfer_us" : "command_us";
    text += instant_unless_given(setup.extra_keys, link_time) + "\n";
  }
  std::string eeprom_keys = setup.eeprom_keys;
  if (const std::string cycle = instant_unless_given(eeprom_keys, "write_cycle_us");
      !cycle.empty()) {
    eeprom_keys += (eeprom_keys.empty() ? "" : ", ") + cycle;
  }
  text += "eeprom = { image = \"eeprom.bin\", " + eeprom_size_keys_for(setup.chip) + ", " +
          eeprom_keys + " }\n";
  const auto path = dir / "bench.toml";
  write_file(path, text);
  return path;
}

}  // namespace kvo::test
