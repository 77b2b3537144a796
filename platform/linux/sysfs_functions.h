// SPDX-License-Identifier: MIT
// The PCI functions the kernel lists under bus/pci/devices, looked up by bus and devfn.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/warning_log.h"

namespace kvo::platform {

// A directory name that names a PCI address "D:B:S.F" in hex digits of either case. Only
// one in the kernel's own form ("%04x:%02x:%02x.%x": four lower-case domain digits, more only
// for a domain above ffff, then bb:ss.f in lower case) is taken for a function.
struct SysfsName {
  bool domain_zero = false;
  bool kernel_form = false;
  std::uint8_t bus = 0;
  std::uint8_t devfn = 0;  // slot << 3 | function
};
[[nodiscard]] std::optional<SysfsName> parse_sysfs_name(std::string_view name);

// "BB:SS.F" of a domain-0 function.
[[nodiscard]] std::string function_label(std::uint8_t bus, std::uint8_t devfn);

struct SysfsFunction {
  std::uint8_t bus = 0;
  std::uint8_t devfn = 0;
  std::string name;           // the directory's name, "0000:BB:SS.F"
  std::filesystem::path dir;  // <root>/bus/pci/devices/0000:BB:SS.F, for messages
  int dir_fd = -1;            // the directory, held (O_PATH) from the listing on; -1: none
  bool left_out = false;      // not held for want of descriptors (said once for all)
};

// The devices directory, listed once when built; each function's directory is held open from
// then on, so its files are opened in the directory the listing found, never in one that
// took its name later.
class SysfsFunctionTable {
 public:
  static constexpr std::int32_t NO_FUNCTION = -1;

  SysfsFunctionTable(const std::filesystem::path& devices_dir, WarningLog& log);
  ~SysfsFunctionTable();
  SysfsFunctionTable(const SysfsFunctionTable&) = delete;
  SysfsFunctionTable& operator=(const SysfsFunctionTable&) = delete;

  // True while the function's name in the devices directory still leads to the directory
  // held since the listing (a device removed, or another one at its address, gives false).
  [[nodiscard]] bool still_listed(std::int32_t index) const;
  // Whether the function's name leads to a directory now, and the IDs (dword 0) its config
  // file holds there, when it can be read: for saying what took the name.
  [[nodiscard]] bool name_present(std::int32_t index) const;
  [[nodiscard]] std::optional<std::uint32_t> ids_at_name(std::int32_t index) const;
  // The kernel driver bound to the function ("pcieport"), or "" when none.
  [[nodiscard]] std::string bound_driver(std::int32_t index) const;

  // Index into functions() of a listed domain-0 function, or NO_FUNCTION; no system call.
  [[nodiscard]] std::int32_t find(std::uint8_t bus, std::uint8_t devfn) const {
    return slots_[static_cast<std::size_t>(bus) << 8 | devfn];
  }
  [[nodiscard]] const std::vector<SysfsFunction>& functions() const { return functions_; }
  // Names of listed functions in other domains, which the backend ignores.
  [[nodiscard]] const std::vector<std::string>& other_domains() const { return other_domains_; }
  // Folders of the listing left out of the table for their names: names the kernel would
  // never make, two folders for one address (both). Functions not held for want of
  // descriptors are in the table, marked left_out.
  [[nodiscard]] std::size_t left_out_names() const { return left_out_names_; }
  // Why the folder for bus:devfn was left out; nothing when it was not.
  [[nodiscard]] std::optional<std::string> left_out_reason(std::uint8_t bus,
                                                           std::uint8_t devfn) const;

 private:
  // Room kept free beside the held directories: config files and the program's own files.
  static constexpr std::uint64_t DESCRIPTORS_KEPT_FREE = 320;

  void hold_directory(SysfsFunction& function);
  void note_left_out(WarningLog& log) const;
  // True when `name` in the devices directory is a link whose last component is `target`.
  [[nodiscard]] bool links_to(const std::string& name, const std::string& target) const;
  static void note_alias(WarningLog& log, const SysfsFunction& alias, const SysfsFunction& listed);
  using FolderId = std::pair<dev_t, ino_t>;
  struct SortedNames {
    std::vector<std::string> kernel;  // in the kernel's form, one per address, in order
    std::vector<std::string> odd;     // any other name: an alias, or left out
  };
  // The directory `name` leads to in the devices directory; nothing where it is none.
  [[nodiscard]] std::optional<FolderId> folder_of(const std::string& name) const;
  // Sorts the listing's names. An address that two folders name is refused and said, each
  // of its names left out.
  SortedNames sort_names(std::vector<std::string> names, WarningLog& log);
  void note_two_folders(WarningLog& log, std::uint16_t address,
                        const std::vector<std::string>& named);
  // Says the odd names: one that leads to a listed function's folder is an alias of it, any
  // other is left out.
  void note_odd_names(const std::vector<std::string>& odd,
                      const std::map<FolderId, std::size_t>& folders,
                      const std::filesystem::path& devices_dir, WarningLog& log);

  int devices_fd_ = -1;
  std::uint64_t hold_budget_ = 0;  // directories that may be held
  std::uint64_t held_ = 0;
  std::size_t left_out_ = 0;
  std::string first_left_out_;
  std::vector<std::int32_t> slots_;  // 256 buses x 256 devfn
  std::vector<SysfsFunction> functions_;
  std::vector<std::string> other_domains_;
  std::size_t left_out_names_ = 0;
  std::map<std::uint16_t, std::string> refused_;  // bus << 8 | devfn -> why
};

}  // namespace kvo::platform
