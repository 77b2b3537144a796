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

constexpr std::size_t BUS_DEVFN_SLOTS = 256 * 256;
constexpr std::size_t KERNEL_DOMAIN_DIGITS = 4;  // "%04x": more only for a domain above ffff
constexpr std::size_t MOST_DOMAIN_DIGITS = 8;    // a 32-bit domain number
constexpr std::size_t ODD_NAMES_NAMED = 3;       // how many a warning lists by name
constexpr unsigned SLOT_LIMIT = 32;
constexpr unsigned FUNCTION_LIMIT = 8;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One to `most` hex digits of either case, the whole of `text`.
std::optional<unsigned> hex_number(std::string_view text, std::size_t most) {
  if (text.empty() || text.size() > most) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(d);
  }
  return value;
}

bool lower_case(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; });
}

std::uint16_t address_key(std::uint8_t bus, std::uint8_t devfn) {
  return static_cast<std::uint16_t>(bus << 8 | devfn);
}

}  // namespace

std::optional<SysfsName> parse_sysfs_name(std::string_view name) {
  const std::size_t first = name.find(':');
  const std::size_t second = name.find(':', first == std::string_view::npos ? first : first + 1);
  const std::size_t dot = name.find('.', second == std::string_view::npos ? second : second + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      dot == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view domain = name.substr(0, first);
  const std::string_view bus_text = name.substr(first + 1, second - first - 1);
  const std::string_view slot_text = name.substr(second + 1, dot - second - 1);
  const std::string_view function_text = name.substr(dot + 1);
  const auto domain_number = hex_number(domain, MOST_DOMAIN_DIGITS);
  const auto bus = hex_number(bus_text, 2);
  const auto slot = hex_number(slot_text, 2);
  const auto function = hex_number(function_text, 1);
  if (!domain_number || !bus || !slot || *slot >= SLOT_LIMIT || !function ||
      *function >= FUNCTION_LIMIT) {
    return std::nullopt;
  }
  SysfsName parsed;
  parsed.domain_zero = *domain_number == 0;
  parsed.kernel_form = domain.size() >= KERNEL_DOMAIN_DIGITS &&
                       (domain.size() == KERNEL_DOMAIN_DIGITS || domain.front() != '0') &&
                       bus_text.size() == 2 && slot_text.size() == 2 &&
                       lower_case(name.substr(0, dot));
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

SysfsFunctionTable::SysfsFunctionTable(const std::filesystem::path& devices_dir, WarningLog& log)
    : devices_fd_(open(devices_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      slots_(BUS_DEVFN_SLOTS, NO_FUNCTION) {
  // One descriptor per function stays open: thousands of functions need more than the
  // usual soft limit. Some are kept free for the config files and the program's own.
  const std::uint64_t limit = raise_descriptor_limit();
  hold_budget_ = limit - std::min<std::uint64_t>(DESCRIPTORS_KEPT_FREE, limit / 2);
  std::error_code error;
  std::vector<std::string> entries;
  for (std::filesystem::directory_iterator it(devices_dir, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path().filename().string());
  }
  // In address order, the same tree listing the same way every run.
  const SortedNames names = sort_names(std::move(entries), log);
  std::map<FolderId, std::size_t> folders;  // held directory -> function
  for (const std::string& name : names.kernel) {
    const auto parsed = parse_sysfs_name(name);
    if (!parsed) continue;  // sort_names passes none such
    if (!parsed->domain_zero) {
      other_domains_.push_back(name);
      continue;
    }
    std::int32_t& slot = slots_[static_cast<std::size_t>(parsed->bus) << 8 | parsed->devfn];
    if (slot != NO_FUNCTION) continue;  // sort_names passes one name per address
    SysfsFunction function{parsed->bus, parsed->devfn, name, devices_dir / name, -1};
    hold_directory(function);
    struct stat held {};
    if (function.dir_fd >= 0 && fstat(function.dir_fd, &held) == 0) {
      const auto [first, fresh] =
          folders.emplace(std::pair{held.st_dev, held.st_ino}, functions_.size());
      if (!fresh) {  // a second name for a folder already listed: listed once
        SysfsFunction& listed = functions_[first->second];
        if (links_to(listed.name, function.name)) {  // the one listed is the link: swap them
          slots_[static_cast<std::size_t>(listed.bus) << 8 | listed.devfn] = NO_FUNCTION;
          slot = static_cast<std::int32_t>(first->second);
          std::swap(listed, function);
        }
        note_alias(log, function, listed);
        close(function.dir_fd);
        --held_;
        continue;
      }
    }
    slot = static_cast<std::int32_t>(functions_.size());
    functions_.push_back(std::move(function));
  }
  note_odd_names(names.odd, folders, devices_dir, log);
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

std::optional<SysfsFunctionTable::FolderId> SysfsFunctionTable::folder_of(
    const std::string& name) const {
  struct stat info {};
  if (fstatat(devices_fd_, name.c_str(), &info, 0) != 0 || !S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  return FolderId{info.st_dev, info.st_ino};
}

SysfsFunctionTable::SortedNames SysfsFunctionTable::sort_names(std::vector<std::string> names,
                                                               WarningLog& log) {
  std::sort(names.begin(), names.end());
  std::map<std::uint16_t, std::vector<std::string>> domain_zero;  // every name of an address
  SortedNames sorted;
  for (std::string& name : names) {
    const auto parsed = parse_sysfs_name(name);
    if (parsed && parsed->domain_zero) {
      domain_zero[address_key(parsed->bus, parsed->devfn)].push_back(std::move(name));
    } else if (parsed && parsed->kernel_form) {
      sorted.kernel.push_back(std::move(name));  // another domain: listed, then said and ignored
    } else {
      sorted.odd.push_back(std::move(name));
    }
  }
  for (auto& [address, named] : domain_zero) {
    const auto canonical = std::find_if(named.begin(), named.end(), [](const std::string& name) {
      return parse_sysfs_name(name)->kernel_form;
    });
    if (canonical == named.end()) {  // said with the other odd names, unless an alias
      refused_[address] = "its folder " + named.front() + " is not named as the kernel names it";
      for (std::string& name : named) sorted.odd.push_back(std::move(name));
      continue;
    }
    // Other names are harmless where each is no folder or the canonical one's folder.
    const auto folder = folder_of(*canonical);
    const bool one_folder = std::all_of(named.begin(), named.end(), [&](const std::string& name) {
      const auto other = folder_of(name);
      return !other || (folder && *other == *folder);
    });
    if (one_folder) {
      sorted.kernel.push_back(*canonical);
      for (std::string& name : named) {
        if (&name != &*canonical) sorted.odd.push_back(std::move(name));
      }
      continue;
    }
    note_two_folders(log, address, named);
  }
  std::sort(sorted.kernel.begin(), sorted.kernel.end());
  return sorted;
}

void SysfsFunctionTable::note_two_folders(WarningLog& log, std::uint16_t address,
                                          const std::vector<std::string>& named) {
  const std::string label = function_label(static_cast<std::uint8_t>(address >> 8),
                                           static_cast<std::uint8_t>(address & 0xFF));
  const std::string list = names_text(named, named.size());
  left_out_names_ += named.size();
  refused_[address] = std::to_string(named.size()) + " folders name it (" + list + ")";
  log.add("two folders " + label, std::to_string(named.size()) + " folders name PCI function " +
                                      label + " (" + list +
                                      "): each is left out, and the function is refused");
}

void SysfsFunctionTable::note_odd_names(const std::vector<std::string>& odd,
                                        const std::map<FolderId, std::size_t>& folders,
                                        const std::filesystem::path& devices_dir, WarningLog& log) {
  std::vector<std::string> left_out;
  for (const std::string& name : odd) {
    const auto folder = folder_of(name);
    const auto listed = folder ? folders.find(*folder) : folders.end();
    if (listed == folders.end()) {
      left_out.push_back(name);
      continue;
    }
    const SysfsFunction& function = functions_[listed->second];
    log.add("alias " + name, name + " is the same folder as " + function.name +
                                 " under a name the kernel would not make: the function is "
                                 "listed once, as " +
                                 function_label(function.bus, function.devfn));
  }
  if (left_out.empty()) return;
  left_out_names_ += left_out.size();
  log.add("odd names",
          std::to_string(left_out.size()) + (left_out.size() == 1 ? " folder" : " folders") +
              " in " + devices_dir.string() +
              " not named as the kernel names PCI functions (dddd:bb:ss.f, lower-case hex) " +
              (left_out.size() == 1 ? "is" : "are") +
              " left out of the device list: " + names_text(left_out, ODD_NAMES_NAMED));
}

std::optional<std::string> SysfsFunctionTable::left_out_reason(std::uint8_t bus,
                                                               std::uint8_t devfn) const {
  if (const auto refused = refused_.find(address_key(bus, devfn)); refused != refused_.end()) {
    return refused->second;
  }
  const std::int32_t index = find(bus, devfn);
  if (index != NO_FUNCTION && functions_[static_cast<std::size_t>(index)].left_out) {
    return "it is not held for want of file descriptors (ulimit -n)";
  }
  return std::nullopt;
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
