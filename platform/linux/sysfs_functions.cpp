// SPDX-License-Identifier: MIT
// Listing of the kernel's PCI devices directory and parsing of its entry names.
#include "linux/sysfs_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "linux/kernel_state.h"

namespace kvo::platform {
namespace {

// Turns the entry names of the devices directory into a table of PCI functions and holds each
// one's directory open, so that later questions concern the device found at listing time. The
// constructor does all the listing: it sorts the names, parses them, opens the directories within
// a descriptor budget and merges two names for one directory. A slot array maps bus and devfn to
// an index into the function list, and neither changes afterwards. The later queries compare what
// is held with what the name leads to now, or read links and IDs from there.
constexpr std::size_t BUS_DEVFN_SLOTS = 256 * 256;
constexpr unsigned MIN_DOMAIN_DIGITS = 4;
constexpr unsigned SLOT_LIMIT = 32;
constexpr unsigned FUNCTION_LIMIT = 8;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `digits` hex digits at the front of `text`, consumed.
std::optional<unsigned> take_hex(std::string_view& text, std::size_t digits) {
  if (text.size() < digits) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(d);
  }
  // The text is shortened only once all digits have proved valid; on failure it is left as it was.
  text.remove_prefix(digits);
  return value;
}

bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

// For "0000:03:1f.2" the domain is all zeros, the bus is 3, the slot 31 and the function 2, so
// devfn is 31 * 8 + 2 = 0xFA. Anything left over after the function digit makes the name invalid.
std::optional<SysfsName> parse_sysfs_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon < MIN_DOMAIN_DIGITS) return std::nullopt;
  const std::string_view domain = name.substr(0, colon);
  if (!std::all_of(domain.begin(), domain.end(), [](char c) { return hex_digit(c) >= 0; })) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(colon + 1);
  const auto bus = take_hex(rest, 2);
  if (!bus || !take_char(rest, ':')) return std::nullopt;
  const auto slot = take_hex(rest, 2);
  if (!slot || *slot >= SLOT_LIMIT || !take_char(rest, '.')) return std::nullopt;
  const auto function = take_hex(rest, 1);
  if (!function || *function >= FUNCTION_LIMIT || !rest.empty()) return std::nullopt;
  SysfsName parsed;
  // The domain is tested character by character and not converted to a number, so a long one
  // cannot overflow.
  parsed.domain_zero = std::all_of(domain.begin(), domain.end(), [](char c) { return c == '0'; });
  parsed.bus = static_cast<std::uint8_t>(*bus);
  parsed.devfn = static_cast<std::uint8_t>(*slot << 3 | *function);
  return parsed;
}

std::string function_label(std::uint8_t bus, std::uint8_t devfn) {
  char text[16];
  // Undoes the packing of parse_sysfs_name(): bus 3 with devfn 0xFA prints as "03:1f.2".
  std::snprintf(text, sizeof text, "%02x:%02x.%x", bus, devfn >> 3, devfn & 7);
  return text;
}

// Listing goes through the path, while later lookups go through devices_fd_. A directory that
// cannot be listed leaves the table empty, and find() then gives NO_FUNCTION for each address.
SysfsFunctionTable::SysfsFunctionTable(const std::filesystem::path& devices_dir, WarningLog& log)
    : devices_fd_(open(devices_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      slots_(BUS_DEVFN_SLOTS, NO_FUNCTION) {
  // One descriptor per function stays open: thousands of functions need more than the
  // usual soft limit. Some are kept free for the config files and the program's own.
  const std::uint64_t limit = raise_descriptor_limit();
  // Half the limit at most is kept free, so a small limit still leaves something to hold with:
  // 1024 gives 1024 - 320 = 704 directories, 256 gives 256 - 128 = 128.
  hold_budget_ = limit - std::min<std::uint64_t>(DESCRIPTORS_KEPT_FREE, limit / 2);
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(devices_dir, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());  // the same tree lists the same way every run
  std::map<std::pair<dev_t, ino_t>, std::size_t> folders;  // held directory -> function
  for (const std::string& name : names) {
    const auto parsed = parse_sysfs_name(name);
    if (!parsed) continue;
    if (!parsed->domain_zero) {
      other_domains_.push_back(name);
      continue;
    }
    // Bus 3 with devfn 0xFA lands in slot 0x03FA. The reference stays valid through the loop
    // because slots_ never changes size.
    std::int32_t& slot = slots_[static_cast<std::size_t>(parsed->bus) << 8 | parsed->devfn];
    if (slot != NO_FUNCTION) continue;  // "0000:..." and "00000:..." naming the same function
    SysfsFunction function{parsed->bus, parsed->devfn, name, devices_dir / name, -1};
    hold_directory(function);
    struct stat held {};
    // A function whose directory is not held skips the alias check but is still added below, so it
    // keeps its slot and index.
    if (function.dir_fd >= 0 && fstat(function.dir_fd, &held) == 0) {
      // The size of functions_ is the index this function gets if it is new. If the directory is
      // known, emplace changes nothing and first points at the earlier entry.
      const auto [first, fresh] =
          folders.emplace(std::pair{held.st_dev, held.st_ino}, functions_.size());
      if (!fresh) {  // a second name for a folder already listed: listed once
        SysfsFunction& listed = functions_[first->second];
        if (links_to(listed.name, function.name)) {  // the one listed is the link: swap them
          // Must come before the swap, while listed still carries the link's own bus and devfn;
          // afterwards this would clear the slot of the name being kept.
          slots_[static_cast<std::size_t>(listed.bus) << 8 | listed.devfn] = NO_FUNCTION;
          slot = static_cast<std::int32_t>(first->second);
          std::swap(listed, function);
        }
        note_alias(log, function, listed);
        // After a swap, function holds the link's entry, so in both cases it is the unlisted
        // name's descriptor that is closed here and returned to the budget.
        close(function.dir_fd);
        --held_;
        continue;
      }
    }
    slot = static_cast<std::int32_t>(functions_.size());
    functions_.push_back(std::move(function));
  }
  note_left_out(log);
}

// SysfsFunction does not close its descriptor itself, which is what lets entries be moved and
// swapped freely; the table closes them here.
SysfsFunctionTable::~SysfsFunctionTable() {
  for (const SysfsFunction& function : functions_) {
    if (function.dir_fd >= 0) close(function.dir_fd);
  }
  if (devices_fd_ >= 0) close(devices_fd_);
}

void SysfsFunctionTable::hold_directory(SysfsFunction& function) {
  // Stands for a spent budget, so that running into the table's own limit is handled like a real
  // shortage of descriptors.
  int error = EMFILE;
  if (held_ < hold_budget_) {
    // The devices directory lists links to the device directories: this one follows them.
    function.dir_fd = openat(devices_fd_, function.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (function.dir_fd >= 0) {
      ++held_;
      return;
    }
    error = errno;
  }
  if (!out_of_descriptors(error)) return;  // its config file cannot open: said then
  function.left_out = true;
  // The count is tested before it goes up, so only the first function left out gives its label to
  // the message.
  if (left_out_++ == 0) first_left_out_ = function_label(function.bus, function.devfn);
}

// A name that is not a link makes readlinkat fail and gives false. A target of
// "../../../devices/pci0000:00/0000:00:1f.2" matches "0000:00:1f.2".
bool SysfsFunctionTable::links_to(const std::string& name, const std::string& target) const {
  char link[4096];
  const ssize_t length = readlinkat(devices_fd_, name.c_str(), link, sizeof link - 1);
  if (length <= 0) return false;
  // readlinkat adds no terminating zero, so the length it returned has to set the end of the text.
  std::string text(link, static_cast<std::size_t>(length));
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole text is
  // compared.
  return text.substr(text.find_last_of('/') + 1) == target;
}

void SysfsFunctionTable::note_alias(WarningLog& log, const SysfsFunction& alias,
                                    const SysfsFunction& listed) {
  log.add("alias " + alias.name, alias.name + " is the same folder as " + listed.name +
                                     " (a link to it): the function is listed once, as " +
                                     function_label(listed.bus, listed.devfn));
}

void SysfsFunctionTable::note_left_out(WarningLog& log) const {
  if (left_out_ == 0) return;
  log.add_error("descriptors",
                "Out of file descriptors (" + std::to_string(held_) + " functions held): " +
                    std::to_string(left_out_) + " functions, " + first_left_out_ +
                    " the first, cannot be reached and are left out of the device list, so "
                    "the device numbers after them shift; raise the limit (ulimit -n)");
}

// Compares device and inode numbers together, since an inode number is unique only within one file
// system. The flag 0 makes fstatat follow the link, so the directory behind the name is compared
// and not the link itself.
bool SysfsFunctionTable::still_listed(std::int32_t index) const {
  const SysfsFunction& function = functions_[static_cast<std::size_t>(index)];
  struct stat held {};
  struct stat now {};
  return function.dir_fd >= 0 && fstat(function.dir_fd, &held) == 0 &&
         fstatat(devices_fd_, function.name.c_str(), &now, 0) == 0 && held.st_dev == now.st_dev &&
         held.st_ino == now.st_ino;
}

// Does not compare with the held directory, so a different device under the same name also gives
// true.
bool SysfsFunctionTable::name_present(std::int32_t index) const {
  struct stat now {};
  const std::string& name = functions_[static_cast<std::size_t>(index)].name;
  return fstatat(devices_fd_, name.c_str(), &now, 0) == 0 && S_ISDIR(now.st_mode);
}

// Opens by name and not through dir_fd, because the question is what sits there now, not what the
// listing found.
std::optional<std::uint32_t> SysfsFunctionTable::ids_at_name(std::int32_t index) const {
  const std::string& name = functions_[static_cast<std::size_t>(index)].name;
  const int dir = openat(devices_fd_, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting should the entry be a FIFO; the S_ISREG test below then
  // turns away whatever is not a regular file.
  const int fd = openat(dir, "config", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  close(dir);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::uint8_t bytes[4];
  const bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    pread(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
  close(fd);
  if (!read) return std::nullopt;
  // The top byte is cast before its shift: as a promoted int, a byte of 0x80 or more shifted by 24
  // would run into the sign bit.
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The driver's name is the last component of the "driver" link:
// "../../../bus/pci/drivers/pcieport" gives "pcieport". With no link, or with no held directory,
// readlinkat fails and the result is empty.
std::string SysfsFunctionTable::bound_driver(std::int32_t index) const {
  const SysfsFunction& function = functions_[static_cast<std::size_t>(index)];
  char target[4096];
  const ssize_t length = readlinkat(function.dir_fd, "driver", target, sizeof target - 1);
  if (length <= 0) return {};
  std::string link(target, static_cast<std::size_t>(length));
  while (link.size() > 1 && link.back() == '/') link.pop_back();  // "../drivers/name/"
  return link.substr(link.find_last_of('/') + 1);
}

}  // namespace kvo::platform
