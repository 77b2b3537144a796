// SPDX-License-Identifier: MIT
// Configuration dwords and bytes through the sysfs "config" files.
#include "linux/sysfs_config_space.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "linux/function_files.h"
#include "linux/kernel_state.h"
#include "platform.h"

namespace kvo::platform {
namespace {

// Serves configuration reads and writes by looking up the function's index in the function table,
// getting a descriptor for its config file and moving bytes with pread or pwrite at the register's
// offset. Descriptors open on demand and the oldest are closed to stay within the limits, so an fd
// may be gone after a later open. A write must pass several checks first: writing is allowed, the
// file opened for writing, the device still matches the scan, and the range lies inside the file.
// The match rests on dword 0 as first read, which later checks compare against. The per-function
// vectors run parallel to the table's functions, so one index serves them all.
constexpr std::uint16_t LAST_BIOS_REGISTER = 0xFC;  // the BIOS reaches the 256-byte header
constexpr std::uint16_t ID_REGISTER = 0x00;         // vendor (15:0) and device (31:16) IDs
constexpr std::uint32_t ALL_ONES = 0xFFFFFFFF;
constexpr off_t USER_VISIBLE_BYTES = 64;  // what the kernel shows users other than root

// What an access of this width reads when nothing answers: width 1 gives 0xFF, width 2 gives
// 0xFFFF. Width 4 is a case of its own because shifting a 32-bit value by 32 bits is undefined.
std::uint32_t width_mask(unsigned width) {
  return width >= 4 ? ALL_ONES : (1u << (8 * width)) - 1;
}

// Works from the last byte down so that bytes[0] ends up lowest, whatever the host's byte order:
// 86 80 00 10 gives 0x10008086. A count above 4 would push the upper bytes out of the value.
std::uint32_t little_endian(const std::uint8_t* bytes, unsigned count) {
  std::uint32_t value = 0;
  for (unsigned i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

bool bad_bios_register(std::uint16_t reg) {
  return reg % 4 != 0 || reg > LAST_BIOS_REGISTER;
}

// Vendor first, then device, although the vendor is the low half: 0x10008086 prints as
// "8086:1000".
std::string hex_ids(std::uint32_t ids) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", ids & 0xFFFF, ids >> 16);
  return text;
}

}  // namespace

SysfsConfigSpace::SysfsConfigSpace(const SysfsFunctionTable& table, bool read_only, WarningLog& log)
    : table_(table),
      read_only_(read_only),
      log_(log),
      files_(table.functions().size()),
      ids_(table.functions().size()),
      identity_(table.functions().size(), Identity::UNCHECKED),
      ids_unreadable_(table.functions().size(), 0) {}

SysfsConfigSpace::~SysfsConfigSpace() {
  for (const Descriptor& file : files_) {
    if (file.fd >= 0) close(file.fd);
  }
}

std::string SysfsConfigSpace::label(std::int32_t index) const {
  const auto& function = table_.functions()[static_cast<std::size_t>(index)];
  return function_label(function.bus, function.devfn);
}

// Needs at least one open descriptor in open_order_. Setting fd to -1 makes the next descriptor()
// call for that function open the file again; failed stays false, so the function is not given up.
void SysfsConfigSpace::close_oldest() {
  Descriptor& oldest = files_[static_cast<std::size_t>(open_order_.front())];
  open_order_.pop_front();
  close(oldest.fd);
  oldest.fd = -1;
}

// Leaves room for one more: with 256 open it closes one, and the open that follows brings the
// count back to 256.
void SysfsConfigSpace::make_room() {
  while (open_order_.size() >= OPEN_LIMIT) close_oldest();
}

// The pointer leads into files_, which does not grow, so it stays valid; the fd behind it does
// not, because a later call for another function may close it. Callers fetch the descriptor anew
// after anything that may open a file.
SysfsConfigSpace::Descriptor* SysfsConfigSpace::descriptor(std::int32_t index) {
  Descriptor& file = files_[static_cast<std::size_t>(index)];
  if (file.fd >= 0) return &file;
  // A failed open is final: it is not tried again, so its warning is not raised again either.
  if (file.failed) return nullptr;
  make_room();
  const int dir_fd = table_.functions()[static_cast<std::size_t>(index)].dir_fd;
  const auto open_config = [&] {
    OpenedFile opened;
    if (!read_only_) opened = open_function_file(dir_fd, "config", true);
    file.writable = opened.fd >= 0;
    // Falls back to reading only when the file itself refused to open for writing. A shortage of
    // descriptors goes back to the loop below instead, or a writable file would be marked
    // read-only just because the process was short at that moment.
    if (opened.fd < 0 && !out_of_descriptors(opened.error)) {
      opened = open_function_file(dir_fd, "config", false);
    }
    return opened;
  };
  OpenedFile opened = open_config();
  // Short of descriptors, the config files open longest give way.
  while (opened.fd < 0 && out_of_descriptors(opened.error) && !open_order_.empty()) {
    // Each round closes one descriptor before trying again, so the loop ends at the latest when
    // open_order_ is empty.
    close_oldest();
    opened = open_config();
  }
  if (opened.fd < 0) {
    file.failed = true;
    note_open_failure(index, opened.error);
    return nullptr;
  }
  file.fd = opened.fd;
  file.size = opened.size;
  // The order is that of opening, not of use: a later read does not move the function to the back.
  open_order_.push_back(index);
  return &file;
}

void SysfsConfigSpace::note_open_failure(std::int32_t index, int error) {
  const auto& function = table_.functions()[static_cast<std::size_t>(index)];
  if (function.left_out) return;  // the function table's error names them all
  if (out_of_descriptors(error)) {
    log_.add_error("config-descriptors",
                   "Out of file descriptors opening " + (function.dir / "config").string() + " (" +
                       error_text(error) +
                       "): the functions whose config file cannot open are left out of the "
                       "device list, so the device numbers after them shift");
    return;
  }
  note_unreadable(index, (function.dir / "config").string() + ": " + open_error_text(error));
}

void SysfsConfigSpace::note_unreadable(std::int32_t index, const std::string& reason) {
  log_.add("unreadable " + label(index),
           "The configuration space of " + label(index) + " cannot be read (" + reason +
               "): it is left out of the device list, so the device numbers after it shift");
}

// The identity check comes last because it reads the device and its answer is kept; a write that
// is refused anyway does not trigger it.
bool SysfsConfigSpace::may_write(std::int32_t index, const Descriptor& file) {
  if (read_only_) return false;
  if (!file.writable) {
    log_.add("config-read-only", "Configuration space of " + label(index) +
                                     " opens for reading only: configuration writes fail");
    return false;
  }
  return still_the_scanned_device(index);
}

// Offset 64 is the first byte past what ordinary users see, so reading that single byte settles
// the question.
bool SysfsConfigSpace::shows_past_header(std::int32_t index) {
  const Descriptor* file = descriptor(index);
  std::uint8_t byte = 0;
  return file != nullptr && pread(file->fd, &byte, 1, USER_VISIBLE_BYTES) == 1;
}

bool SysfsConfigSpace::writable(std::int32_t index) {
  if (read_only_) return false;
  const Descriptor* file = descriptor(index);
  return file != nullptr && file->writable;
}

// Takes the cases in order: the same directory is still there, so its IDs tell the difference; the
// name leads nowhere; or the name leads to a different directory, whose own IDs are added when
// they can be read.
std::string SysfsConfigSpace::what_is_there(std::int32_t index, bool listed,
                                            const std::uint32_t* ids) const {
  if (listed) return ids != nullptr ? hex_ids(*ids) : "unreadable";
  if (!table_.name_present(index)) return "gone";
  const auto other = table_.ids_at_name(index);
  return "another device's folder" + (other ? ", " + hex_ids(*other) : std::string());
}

bool SysfsConfigSpace::still_the_scanned_device(std::int32_t index) {
  Identity& identity = identity_[static_cast<std::size_t>(index)];
  if (identity != Identity::UNCHECKED) return identity == Identity::SAME;
  // Set before any check, so that each early return below leaves the function refused for good;
  // only passing them all turns it into SAME.
  identity = Identity::CHANGED;
  std::uint32_t now = ALL_ONES;
  const Descriptor* file = descriptor(index);
  std::uint8_t bytes[4];
  const bool read = file != nullptr && pread(file->fd, bytes, sizeof bytes, ID_REGISTER) == 4;
  if (read) now = little_endian(bytes, sizeof bytes);
  auto& scanned = ids_[static_cast<std::size_t>(index)];
  if (!scanned && !read) return false;  // never readable: its warning says so
  // With no IDs from the scan, the ones read now become the baseline, and only the directory
  // comparison can still find a change.
  if (!scanned) scanned = now;
  const bool listed = table_.still_listed(index);
  if (!listed || !read || now != *scanned) {
    log_.add_error("changed " + label(index),
                   label(index) + " is no longer the device the scan found (" + hex_ids(*scanned) +
                       ", now " + what_is_there(index, listed, read ? &now : nullptr) +
                       "): nothing is written to it");
    return false;
  }
  identity = Identity::SAME;
  return true;
}

bool SysfsConfigSpace::inside_file(std::int32_t index, const Descriptor& file, std::uint16_t offset,
                                   unsigned width) {
  // The sum is taken in 64 bits so it cannot wrap. In a 256-byte file, offset 0xFC with width 4
  // ends at 256 and passes, while 0xFE with width 4 ends at 258 and is refused.
  if (std::uint64_t{offset} + width <= file.size) return true;
  char end[16];
  std::snprintf(end, sizeof end, "0x%" PRIx64, file.size);
  log_.add("config-end " + label(index), "The configuration space of " + label(index) +
                                             " ends at " + end + ": nothing is written past it");
  return false;
}

// Does not consult identity_, which may hold an answer from before the first write; the directory
// and the IDs are both looked at again.
std::optional<std::string> SysfsConfigSpace::lost_since_scan(std::int32_t index) {
  const auto& scanned = ids_[static_cast<std::size_t>(index)];
  if (!scanned) return std::nullopt;  // never read: nothing was learnt from it
  std::uint8_t bytes[4];
  const Descriptor* file = table_.still_listed(index) ? descriptor(index) : nullptr;
  const bool read = file != nullptr && !file->failed &&
                    pread(file->fd, bytes, sizeof bytes, ID_REGISTER) == sizeof bytes;
  const std::uint32_t now = read ? little_endian(bytes, sizeof bytes) : ALL_ONES;
  if (read && now == *scanned) return std::nullopt;
  return "ERROR: " + label(index) + " is no longer the device the scan found (" +
         hex_ids(*scanned) + ", now " + (read ? hex_ids(now) : std::string("gone")) +
         "): what was read from it is void";
}

void SysfsConfigSpace::note_write_error(int error, std::int32_t index) {
  if (error == EPERM) {
    log_.add("config-write-refused", "The kernel refuses configuration writes (" + label(index) +
                                         ": " + error_text(error) + "); is it locked down?");
  } else {
    log_.add("config-write-error",
             "Configuration write to " + label(index) + " failed: " + error_text(error));
  }
}

std::uint8_t SysfsConfigSpace::read_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                          std::uint32_t& value) {
  if (bad_bios_register(reg)) return BIOS_BAD_REGISTER_NUMBER;
  const std::int32_t index = table_.find(bus, devfn);
  if (index == SysfsFunctionTable::NO_FUNCTION) {
    value = ALL_ONES;
    return BIOS_SUCCESSFUL;
  }
  const Descriptor* file = descriptor(index);
  std::uint8_t bytes[4];
  const ssize_t got = file == nullptr ? -1 : pread(file->fd, bytes, sizeof bytes, reg);
  if (got != sizeof bytes) {
    if (reg == ID_REGISTER) ids_unreadable_[static_cast<std::size_t>(index)] = 1;
    if (file != nullptr && reg == ID_REGISTER) {
      note_unreadable(index, got < 0 ? error_text(errno) : "the file ends before its IDs");
    }
    value = ALL_ONES;
    return BIOS_FUNC_NOT_SUPPORTED;
  }
  value = little_endian(bytes, sizeof bytes);
  auto& scanned = ids_[static_cast<std::size_t>(index)];
  if (reg == ID_REGISTER && !scanned) scanned = value;
  return BIOS_SUCCESSFUL;
}

std::uint8_t SysfsConfigSpace::write_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                           std::uint32_t value) {
  if (bad_bios_register(reg)) return BIOS_BAD_REGISTER_NUMBER;
  const std::int32_t index = table_.find(bus, devfn);
  if (index == SysfsFunctionTable::NO_FUNCTION) return BIOS_SUCCESSFUL;
  const Descriptor* file = descriptor(index);
  if (file == nullptr || !may_write(index, *file)) return BIOS_FUNC_NOT_SUPPORTED;
  file = descriptor(index);  // the identity check may have made room
  if (file == nullptr || !inside_file(index, *file, reg, 4)) return BIOS_FUNC_NOT_SUPPORTED;
  // Lays the value out low byte first by shifting, the reverse of little_endian(), so the host's
  // byte order does not matter.
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  const ssize_t written = pwrite(file->fd, bytes, sizeof bytes, reg);
  if (written == sizeof bytes) return BIOS_SUCCESSFUL;
  // errno means something only when pwrite returned -1; a short write fails without it.
  if (written < 0) note_write_error(errno, index);
  return BIOS_FUNC_NOT_SUPPORTED;
}

// The width must be 1 to 4, since the buffer holds four bytes.
std::uint32_t SysfsConfigSpace::read_bytes(std::uint8_t bus, std::uint8_t devfn,
                                           std::uint16_t offset, unsigned width) {
  const std::int32_t index = table_.find(bus, devfn);
  if (index == SysfsFunctionTable::NO_FUNCTION) return width_mask(width);
  const Descriptor* file = descriptor(index);
  if (file == nullptr) return width_mask(width);
  // Filled with 0xFF so that bytes a short read does not deliver read as ones: if only 34 12
  // arrive for width 4, the result is 0xFFFF1234.
  std::uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const ssize_t got = pread(file->fd, bytes, width, offset);
  if (got < 0) return width_mask(width);
  return little_endian(bytes, width);
}

// Goes through the same checks as write_dword() in the same order, but has no status to return, so
// a refused write is simply dropped. The width must not exceed 4.
void SysfsConfigSpace::write_bytes(std::uint8_t bus, std::uint8_t devfn, std::uint16_t offset,
                                   std::uint32_t value, unsigned width) {
  const std::int32_t index = table_.find(bus, devfn);
  if (index == SysfsFunctionTable::NO_FUNCTION) return;
  const Descriptor* file = descriptor(index);
  if (file == nullptr || !may_write(index, *file)) return;
  file = descriptor(index);
  if (file == nullptr || !inside_file(index, *file, offset, width)) return;
  std::uint8_t bytes[4];
  // Low byte first: value 0x1234 with width 2 writes 34 12.
  for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  if (pwrite(file->fd, bytes, width, offset) < 0) note_write_error(errno, index);
}

}  // namespace kvo::platform
