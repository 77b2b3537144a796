// SPDX-License-Identifier: MIT
// The memory array of a simulated serial EEPROM and its backing image file.
#include "sim/models/eeprom_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "replacing_file.h"

namespace kvo::sim {

namespace {

// Fills the array before an image is copied in, and is what a missing part returns for a read.
constexpr std::uint8_t ERASED = 0xFF;
// Largest array a part of three address bytes can reach.
constexpr std::uint32_t LARGEST_SIZE = 1u << 24;

// Appends rather than writing "\"" + string: g++ 12 at -O3 warns falsely (-Wrestrict) on that form.
std::string quoted(const std::filesystem::path& path) {
  std::string text(1, '"');
  text += path.string();
  text += '"';
  return text;
}

// Reads the whole file: 0, or the errno of the call that failed.
int read_whole(const std::filesystem::path& path, std::vector<std::uint8_t>& content) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO since it was
  // checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  std::uint8_t chunk[65536];
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // Saved at once, because the close below may change errno. Bytes read before the error stay in
    // `content`, so the caller has to look at the result first.
    if (got < 0) error = errno;
    if (got <= 0) break;
    content.insert(content.end(), chunk, chunk + got);
  }
  ::close(fd);
  return error;
}

// "<owner>: EEPROM image "<path>"", the start of every line about the image.
std::string image_name(const std::filesystem::path& path, const std::string& owner) {
  return owner + ": EEPROM image " + quoted(path);
}

// Why an image that exists cannot be read as a regular file ("it is a folder", the errno's
// text); empty when it can. Throws when it holds more than `size` bytes (the description is
// wrong); `missing` tells whether it does not exist (an erased part).
std::string image_unusable(const std::filesystem::path& path, std::uint32_t size,
                           const std::string& owner, bool& missing) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested before `ec`, which may be set for a path that does not exist; that case is an erased
  // part, not a failure. status() follows symbolic links, so a link to nothing counts as missing
  // too.
  missing = status.type() == std::filesystem::file_type::not_found;
  if (missing) return {};
  if (ec) return ec.message();
  if (std::filesystem::is_directory(status)) return "it is a folder";
  if (!std::filesystem::is_regular_file(status)) return "it is not a regular file";
  // A trial open shows whether the file can be read at all; the bytes themselves are read later by
  // contents().
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) return ec.message();
  // Only a larger file is refused. A smaller one is accepted, and the cells after its end stay
  // erased.
  if (bytes > size) {
    throw std::runtime_error(image_name(path, owner) + " holds " + std::to_string(bytes) +
                             " bytes, more than the EEPROM's " + std::to_string(size));
  }
  return {};
}

// Where the bytes really go: the target of a symbolic link, so the link stays a link.
std::filesystem::path write_target(const std::filesystem::path& image) {
  // Resolves a path whose last parts do not exist yet, so a first flush can create the image. If
  // resolving fails, the path is used as given.
  std::error_code ec;
  auto target = std::filesystem::weakly_canonical(image, ec);
  return ec ? image : target;
}

}  // namespace

EepromStore::EepromStore(const EepromDescription& desc, std::uint32_t default_size,
                         const std::string& owner, std::uint32_t value_bytes)
    : owner_(owner),
      faults_(desc, value_bytes),
      image_(desc.image),
      present_(desc.present),
      write_protect_(desc.write_protect),
      persist_(desc.persist) {
  const std::uint32_t size = desc.size.value_or(default_size);
  // Zero has to be refused here because read, write and read_fails take addresses modulo size_.
  if (size == 0 || size > LARGEST_SIZE) {
    throw std::runtime_error(owner + ": EEPROM size " + std::to_string(size) +
                             " is not between 1 and " + std::to_string(LARGEST_SIZE));
  }
  // Set before check_image(), which compares the file's length with it.
  size_ = size;
  check_image();
}

void EepromStore::check_image() {
  if (!image_) return;
  // A file that cannot be opened does not throw here; the reason is kept, and contents() acts on
  // it at first use.
  check_failure_ = image_unusable(*image_, size_, owner_, image_missing_);
}

std::vector<std::uint8_t>& EepromStore::contents() const {
  if (loaded_) return bytes_;
  // Set before the load is tried, so a failure is not retried on each access; only reload() clears
  // it.
  loaded_ = true;
  bytes_.assign(size_, ERASED);
  if (!image_ || image_missing_) return bytes_;
  std::vector<std::uint8_t> image;
  std::string why = check_failure_;
  if (why.empty()) {
    const int error = read_whole(*image_, image);
    if (error != 0) why = std::strerror(error);
    // The length was checked earlier, and the file may have grown since. Without this test the
    // copy below would run past the end of bytes_.
    if (error == 0 && image.size() > size_) why = "it grew past the part";
  }
  if (!why.empty()) {
    unreadable_ = true;
    unreadable_reason_ = why;
    read_failure_ = "the EEPROM image " + quoted(*image_) + " of " + owner_ +
                    " could not be read when first used (" + why +
                    "): the part reads as erased and keeps no write";
    return bytes_;
  }
  // A short image covers only the start: 100 bytes in a 256-byte part leave cells 100 to 255 at
  // ERASED.
  std::copy(image.begin(), image.end(), bytes_.begin());
  return bytes_;
}

std::optional<std::string> EepromStore::read_image() {
  if (!present_) return std::nullopt;  // a missing part reads as all ones whatever the file
  (void)contents();
  if (!unreadable_) return std::nullopt;
  read_failure_.clear();  // said here, as an error, not as a note
  return image_name(*image_, owner_) + " cannot be read (" + unreadable_reason_ + ")";
}

void EepromStore::note_address(std::uint32_t address) const {
  if (!present_ || wrap_told_ || address < size_) return;
  if (!beyond_ || address > *beyond_) beyond_ = address;
}

std::optional<std::string> EepromStore::take_wrap_note() {
  if (!beyond_) return std::nullopt;
  // Widened to 64 bits so that address 0xFFFFFFFF gives 4294967296, not 0. A highest address of
  // 300 asks for a size of 301.
  const std::uint64_t needed = std::uint64_t{*beyond_} + 1;
  std::string note = "the EEPROM of " + owner_ + " holds " + std::to_string(size()) +
                     " bytes but was addressed up to byte " + std::to_string(*beyond_) +
                     ": it wraps at its size, so the end of the image lands over its start " +
                     "(size = " + std::to_string(needed) + " or more holds it)";
  beyond_.reset();
  wrap_told_ = true;
  return note;
}

std::optional<std::string> EepromStore::take_missing_image_note() {
  if (!read_failure_.empty()) {
    std::string note = std::move(read_failure_);
    // A moved-from string has no defined content, so it is emptied explicitly to keep the note
    // from being told twice.
    read_failure_.clear();
    return note;
  }
  if (!read_missing_ || written_ || missing_told_) return std::nullopt;
  missing_told_ = true;
  return "the EEPROM image " + quoted(*image_) + " of " + owner_ +
         " does not exist: the part reads as erased";
}

std::uint8_t EepromStore::read(std::uint32_t address) const {
  note_address(address);
  if (image_missing_ && present_) read_missing_ = true;
  if (!present_) return ERASED;
  // The address wraps first, so faults belong to cells: in a 256-byte part, address 300 reads cell
  // 44 with that cell's stuck bits.
  return faults_.with_stuck_bits(address % size_, contents()[address % size_]);
}

bool EepromStore::read_fails(std::uint32_t address) {
  return present_ && faults_.read_fails(address % size_);
}

std::uint16_t EepromStore::read_word(std::uint32_t address) const {
  // The lower address holds the low byte: 0x34 followed by 0x12 reads as 0x1234.
  return static_cast<std::uint16_t>(read(address) | read(address + 1) << 8);
}

void EepromStore::write(std::uint32_t address, std::uint8_t value) {
  note_address(address);
  // Set even when the write is then dropped, so an attempt on a protected part also silences the
  // missing-image note.
  written_ = true;
  if (!writable()) return;
  // Must come before the test of unreadable_, since loading the array is what sets that flag.
  std::vector<std::uint8_t>& bytes = contents();
  if (unreadable_) return;  // never written back over an image it could not read
  const std::uint32_t cell = address % size_;
  if (faults_.write_lost(cell)) return;
  // The stuck bits go into the stored byte, so a flush writes them to the image as well.
  bytes[cell] = faults_.with_stuck_bits(cell, value);
  dirty_ = true;
}

void EepromStore::write_word(std::uint32_t address, std::uint16_t value) {
  write(address, static_cast<std::uint8_t>(value));
  write(address + 1, static_cast<std::uint8_t>(value >> 8));
}

bool EepromStore::flush() {
  // True here also covers a store that does not persist or has no image. Its dirty_ then stays
  // set, which makes reload() keep the array.
  if (!dirty_ || !persist_ || !image_) return true;
  const std::filesystem::path target = write_target(*image_);
  // dirty_ is set only after contents() has loaded the array, so bytes_ is complete here. The
  // whole array is written, which extends a short image to the part's size.
  if (const int error = platform::replace_file(target.string(), bytes_.data(), bytes_.size());
      error != 0) {
    flush_failure_ = "the EEPROM image " + quoted(target) + " of " + owner_ +
                     " could not be written (" + std::strerror(error) + ")";
    return false;
  }
  flush_failure_.clear();
  dirty_ = false;
  // The file now exists, so later reads no longer count as reads of a missing image.
  image_missing_ = false;
  return true;
}

void EepromStore::reload() {
  if (dirty_ || !image_) return;
  // Runs first because it may throw: the loaded array is dropped only after the new file has
  // passed the size check.
  check_image();
  loaded_ = false;
  unreadable_ = false;
  unreadable_reason_.clear();
  read_failure_.clear();
  bytes_.clear();
  bytes_.shrink_to_fit();
}

EepromLink model_link(ModelKind model) {
  switch (model) {
    case ModelKind::local_bus:
      return link_of(EepromProtocol::microwire);
    case ModelKind::switch_group:
      return link_of(EepromProtocol::controller);
    case ModelKind::pcie_bridge:
      return link_of(EepromProtocol::spi);
    case ModelKind::p2p_bridge:
      return link_of(EepromProtocol::config_register);
    case ModelKind::none:
      break;
  }
  return {};
}

namespace {

constexpr std::uint32_t ID_VENDOR_MASK = 0xFFFF;  // identification register bits 15:0: vendor
constexpr unsigned ID_CHIP_SHIFT = 16;            // bits 31:16: the chip type

// A part of word addresses takes its size from its own address bits; every other part is the
// link's usual one.
std::uint32_t default_size(const EepromLink& link, const EepromDescription& desc) {
  // Counts two bytes for each word address: 8 address bits give 2 << 8 = 512 bytes.
  if (link.size_rule == PartSize::word_address) return 2u << microwire_address_bits(desc);
  return link.part_bytes;
}

}  // namespace

const ChipInfo* device_chip(const DeviceDescription& device) {
  if (device.id_register && (*device.id_register & ID_VENDOR_MASK) == KVO_VENDOR_ID) {
    // A chip type that is not in the catalogue does not end the search; the PCI IDs are tried
    // next.
    if (const ChipInfo* chip = find_chip(*device.id_register >> ID_CHIP_SHIFT)) return chip;
  }
  for (const ChipInfo& chip : CHIP_CATALOGUE) {
    for (const PciId& id : chip.pci_ids) {
      // An entry with vendor 0 matches nothing, not even a device whose own vendor is 0.
      if (id.vendor != 0 && id.vendor == device.vendor && id.device == device.device) return &chip;
    }
  }
  return nullptr;
}

EepromLink device_link(const DeviceDescription& device) {
  const EepromLink own = model_link(device.model);
  const ChipInfo* chip = device_chip(device);
  if (chip == nullptr) return own;
  const EepromLink link = link_of(chip->eeprom);
  // The catalogue may refine the link within the device's bench model but never moves it to
  // another one, which the device's model would not drive.
  return link.bench_model == own.bench_model ? link : own;
}

std::uint32_t default_eeprom_size(ModelKind model, const EepromDescription& desc) {
  return default_size(model_link(model), desc);
}

std::uint32_t default_eeprom_size(const DeviceDescription& device, const EepromDescription& desc) {
  return default_size(device_link(device), desc);
}

unsigned microwire_address_bits(const EepromDescription& desc) {
  // Out-of-range values are pulled to the nearest limit, not refused: 1 becomes 2 and 16 becomes
  // 12, which also bounds the shift in default_size.
  return std::clamp<unsigned>(desc.address_bits, MICROWIRE_MIN_ADDRESS_BITS,
                              MICROWIRE_MAX_ADDRESS_BITS);
}

EepromDescription eeprom_description_of(const DeviceDescription& device) {
  return device.eeprom.value_or(EepromDescription{});
}

std::string device_name(const DeviceDescription& device) {
  char text[16];
  // The numbers are hexadecimal, so bus 16 prints as 10. snprintf cuts off text that would not fit
  // the buffer.
  std::snprintf(text, sizeof text, "%02x:%02x.%x", device.location.bus, device.location.slot,
                device.location.function);
  return std::string("device ") + text;
}

}  // namespace kvo::sim
