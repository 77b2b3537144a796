// SPDX-License-Identifier: MIT
// Test rig: one simulated chip at 01:00.0 as the current platform, recorded, with its entry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_entry.h"
#include "recording_platform.h"
#include "sim/sim_machine.h"
#include "test_support.h"

namespace kvo::test {

inline constexpr std::uint32_t BAR0_ADDRESS = 0xFE000000;

// The machine-file keys of one device and the size of its EEPROM.
struct SimDevice {
  std::string keys;
  std::size_t eeprom_size;
};

// One chip of each model; `keys` adds model keys, `eeprom` keys of the part (", name = v").
inline SimDevice local_bus_device(std::uint16_t control, unsigned address_bits,
                                  const std::string& eeprom = "") {
  const std::size_t size = std::size_t{2} << address_bits;
  return {"model = \"local-bus\"\ncontrol_register = " + std::to_string(control) +
              "\nbars = [ { size = 0x200, address = 0xFE000000, type = \"mem32\" } ]\n"
              "eeprom = { image = \"eeprom.bin\", size = " +
              std::to_string(size) + ", address_bits = " + std::to_string(address_bits) + eeprom +
              " }\n",
          size};
}

inline SimDevice switch_device(const std::string& keys = "", const std::string& eeprom = "") {
  return {"model = \"switch\"\nheader_type = 1\n" + keys +
              "\nbars = [ { size = 0x40000, address = 0xFE000000, type = \"mem32\" } ]\n"
              "eeprom = { image = \"eeprom.bin\", size = 16384" +
              eeprom + " }\n",
          16384};
}

inline SimDevice pcie_bridge_device(const std::string& keys = "", const std::string& eeprom = "",
                                    std::size_t size = 8192) {
  return {"model = \"pcie-bridge\"\n" + keys + "\neeprom = { image = \"eeprom.bin\", size = " +
              std::to_string(size) + eeprom + " }\n",
          size};
}

inline SimDevice p2p_bridge_device(std::uint16_t control, std::uint16_t gate = 0,
                                   const std::string& eeprom = "") {
  return {"model = \"p2p-bridge\"\nheader_type = 1\neeprom_register = " + std::to_string(control) +
              "\ngate_register = " + std::to_string(gate) +
              "\neeprom = { image = \"eeprom.bin\", size = 256" + eeprom + " }\n",
          256};
}

class EepromRig {
 public:
  // `image` is cut or padded with erased bytes to the part's size; without one the part is
  // erased.
  EepromRig(ChipType chip_type, const SimDevice& device,
            const std::optional<std::vector<std::uint8_t>>& image = std::nullopt,
            std::uint8_t revision = 0) {
    entry_ = list_.append_new();
    entry_->chip_type = chip_type;
    entry_->chip_revision = revision;
    entry_->locator.bus = 1;
    entry_->header_type = is_switch_group_member(chip_type) ? 1 : 0;
    entry_->group_head = is_switch_group_member(chip_type) ? entry_ : nullptr;
    entry_->port_role = PORT_ROLE_BRIDGE;
    entry_->port_number = PORT_NUMBER_NOT_READ;
    entry_->eeprom_address_width = DEFAULT_EEPROM_ADDRESS_WIDTH;
    locator_ = entry_->locator;
    if (image) {
      std::vector<std::uint8_t> bytes = *image;
      bytes.resize(device.eeprom_size, 0xFF);
      write_bytes(dir_ / "eeprom.bin", bytes);
    }
    const std::string text =
        "[[device]]\nlocation = \"01:00.0\"\nvendor = 0x2C6F\n"
        "device = 0x0001\n" +
        device.keys;
    std::unique_ptr<sim::SimMachine> machine = build(text);
    machine_ = machine.get();
    auto recorder = std::make_unique<RecordingPlatform>(
        machine ? std::unique_ptr<platform::Platform>(std::move(machine))
                : platform::make_empty_platform());
    recorder_ = recorder.get();
    platform::set_current_platform(std::move(recorder));
  }
  ~EepromRig() { flush(); }
  EepromRig(const EepromRig&) = delete;
  EepromRig& operator=(const EepromRig&) = delete;

  DeviceList& list() { return list_; }
  const DeviceLocator& locator() const { return locator_; }
  DeviceEntry& entry() { return *entry_; }
  RecordingPlatform& recorder() { return *recorder_; }
  [[nodiscard]] std::filesystem::path image_path() const { return dir_ / "eeprom.bin"; }
  // Drops the machine so that every completed write reaches the image file.
  void flush() {
    if (machine_ != nullptr) machine_->flush();
    platform::reset_current_platform();
    machine_ = nullptr;
    recorder_ = nullptr;
  }

 private:
  // The machine of the text; nullptr (and a failed test) when it does not load or build.
  std::unique_ptr<sim::SimMachine> build(const std::string& text) {
    const sim::LoadResult loaded = sim::load_machine_text(text, "eeprom-rig.toml", dir_.path());
    if (!loaded.desc) {
      ADD_FAILURE() << loaded.error << "\n" << text;
      return nullptr;
    }
    try {
      return sim::build_machine(*loaded.desc);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the machine cannot be built: " << error.what();
      return nullptr;
    }
  }

  TempDir dir_;
  DeviceList list_;
  DeviceEntry* entry_ = nullptr;
  DeviceLocator locator_{};
  sim::SimMachine* machine_ = nullptr;     // owned by the recorder
  RecordingPlatform* recorder_ = nullptr;  // owned by the current-platform slot
};

// Memory writes at one register of the chip's BAR 0, in order.
inline std::vector<std::uint32_t> register_writes(const RecordingPlatform& recorder,
                                                  std::uint32_t offset) {
  std::vector<std::uint32_t> values;
  for (const Access& a : recorder.accesses()) {
    if (a.kind == Access::memory_write && a.address == BAR0_ADDRESS + offset) {
      values.push_back(a.value);
    }
  }
  return values;
}

// Counts the writes that can reach a chip's EEPROM: every memory and configuration write
// except those of the window index register 0x84, which a window read sets and restores.
inline std::size_t link_write_count(const RecordingPlatform& recorder) {
  std::size_t n = 0;
  for (const Access& a : recorder.accesses()) {
    const bool index = a.kind == Access::config_write && a.address == 0x84;
    n += (a.kind == Access::memory_write || a.kind == Access::config_write) && !index ? 1 : 0;
  }
  return n;
}

// The SPI link's traffic through the configuration window (index 0x84 = 4, data 0x88): each
// byte sent as two hex digits, "R" for a byte received, "E" for the end of a command, "?" for
// anything else; as "05 R E 03 00 10 R R E".
inline std::string spi_link(const RecordingPlatform& recorder) {
  std::string out;
  std::uint32_t index = 0;
  for (const Access& a : recorder.accesses()) {
    if (a.kind != Access::config_write) continue;
    if (a.address == 0x84) index = a.value;
    if (a.address != 0x88 || index != 0x4) continue;
    char token[8];
    if (a.value == 0) {
      std::snprintf(token, sizeof token, "E");
    } else if (a.value == 0x00060000) {
      std::snprintf(token, sizeof token, "R");
    } else if ((a.value & 0xFFFFFF00) == 0x00050000) {
      std::snprintf(token, sizeof token, "%02X", a.value & 0xFF);
    } else {
      std::snprintf(token, sizeof token, "?");
    }
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

// A byte image whose byte k holds k's low byte XOR `seed`.
inline std::vector<std::uint8_t> patterned_image(std::size_t size, std::uint8_t seed = 0x5A) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(k ^ seed);
  return bytes;
}

}  // namespace kvo::test
