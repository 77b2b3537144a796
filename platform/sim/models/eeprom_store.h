// SPDX-License-Identifier: MIT
// The memory array of a simulated serial EEPROM and its backing image file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chip_catalogue.h"
#include "sim/machine_description.h"
#include "sim/models/eeprom_faults.h"

namespace kvo::sim {

// Bytes in EEPROM address order; 16-bit words are little endian. Addresses wrap at the
// size, as the address lines of a smaller part ignore the upper bits.
class EepromStore {
 public:
  // Checks `desc.image` (a missing file is an erased part). Throws std::runtime_error naming
  // `owner` when the image is larger than the part; one that exists but cannot be read is
  // told by read_image(). The contents (the image's bytes, or the erased array of a part
  // without one) are read or allocated when an access first needs them, or by read_image(),
  // so a machine that is only listed holds none of them.
  // `value_bytes` is the unit the part's protocol reads and writes, which its faults take.
  EepromStore(const EepromDescription& desc, std::uint32_t default_size, const std::string& owner,
              std::uint32_t value_bytes = 1);

  [[nodiscard]] bool present() const { return present_; }
  // True when a programming cycle changes the array (present and not write protected).
  [[nodiscard]] bool writable() const { return present_ && !write_protect_; }
  [[nodiscard]] std::uint32_t size() const { return size_; }

  // A missing part reads as all ones; stuck bits read as they are stuck.
  [[nodiscard]] std::uint8_t read(std::uint32_t address) const;
  // The model asks this for every byte a read takes from the array, before it reads it: true
  // when the read of that value fails (the model then fails it as its protocol does).
  [[nodiscard]] bool read_fails(std::uint32_t address);
  [[nodiscard]] std::uint16_t read_word(std::uint32_t address) const;
  // Ignored unless writable(), and for a value whose writes are lost.
  void write(std::uint32_t address, std::uint8_t value);
  void write_word(std::uint32_t address, std::uint16_t value);

  // Brings the backing file up to date (temporary file beside it, then rename). True when
  // nothing is left unwritten; a failure keeps the changes pending for the next flush.
  [[nodiscard]] bool flush();
  // Why the last flush failed, naming the image and the reason; empty after one that succeeded.
  [[nodiscard]] const std::string& flush_failure() const { return flush_failure_; }

  // Reads the backing file again (when next used) unless changes are pending; throws as the
  // constructor does.
  void reload();
  // Reads the contents now, before a transfer: the line naming the image and the reason when
  // it exists but cannot be read (the part would otherwise read as erased); nothing when it
  // was read, does not exist or the part is missing.
  [[nodiscard]] std::optional<std::string> read_image();

  // Once per part: a line saying that an access reached past the end of the array (a layout
  // larger than the part, whose end then lands over its start), naming the highest address.
  [[nodiscard]] std::optional<std::string> take_wrap_note();
  // Once per part: a line saying that the part was read while its image file does not exist,
  // and nothing was written to it (a save, a verify): what was read is an erased part, not a
  // stored image. Likewise once, first, that the image could not be read when first used (it
  // changed since the machine was read): the part then reads as erased and keeps no write.
  [[nodiscard]] std::optional<std::string> take_missing_image_note();

 private:
  // Remembers an address at or past the end of a present part.
  void note_address(std::uint32_t address) const;
  // The array, read or allocated on first use.
  std::vector<std::uint8_t>& contents() const;
  // Throws unless the image can be opened and fits the part; notes whether it exists.
  void check_image();
  std::string owner_;
  std::uint32_t size_ = 0;
  EepromFaults faults_;
  mutable std::vector<std::uint8_t> bytes_;  // empty until first used
  mutable bool loaded_ = false;
  mutable bool unreadable_ = false;        // the image failed when it was read: writes are dropped
  mutable std::string read_failure_;       // why, until told
  mutable std::string unreadable_reason_;  // the reason alone ("Too many open files")
  std::string check_failure_;              // why the image could not be opened when checked
  std::optional<std::filesystem::path> image_;
  bool present_ = true;
  bool write_protect_ = false;
  bool persist_ = true;
  bool dirty_ = false;
  mutable std::optional<std::uint32_t> beyond_;  // highest address past the end, not yet told
  bool wrap_told_ = false;
  bool image_missing_ = false;         // the image file did not exist when it was read
  mutable bool read_missing_ = false;  // read while the image was missing
  bool written_ = false;               // a write reached the part (kept or not)
  bool missing_told_ = false;
  std::string flush_failure_;
};

// The EEPROM link a model kind drives; an empty link for none.
[[nodiscard]] EepromLink model_link(ModelKind model);

// The catalogue row of the chip a device is: the one its identification register names when
// that holds the KVO vendor ID and a catalogued type, else the first whose PCI IDs are the
// device's; nullptr for none.
[[nodiscard]] const ChipInfo* device_chip(const DeviceDescription& device);

// The EEPROM link of a device: that of the chip its IDs name (its identification register
// first, then its vendor and device ID) where that link's bench model is the device's, else
// the model's own link.
[[nodiscard]] EepromLink device_link(const DeviceDescription& device);

// The EEPROM size a model, or a device's model, uses when the machine file gives none.
[[nodiscard]] std::uint32_t default_eeprom_size(ModelKind model, const EepromDescription& desc);
[[nodiscard]] std::uint32_t default_eeprom_size(const DeviceDescription& device,
                                                const EepromDescription& desc);

// Address bits of a Microwire part, kept to what its instruction decoding can take: the
// extended instructions need two address bits, and the command fits in 16 bits.
inline constexpr unsigned MICROWIRE_MIN_ADDRESS_BITS = 2;
inline constexpr unsigned MICROWIRE_MAX_ADDRESS_BITS = 12;
[[nodiscard]] unsigned microwire_address_bits(const EepromDescription& desc);

// The eeprom table as the model sees it: the file's, or a present, erased part.
[[nodiscard]] EepromDescription eeprom_description_of(const DeviceDescription& device);

// "device 02:00.0", for error messages.
[[nodiscard]] std::string device_name(const DeviceDescription& device);

}  // namespace kvo::sim
