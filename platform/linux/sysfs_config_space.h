// SPDX-License-Identifier: MIT
// Configuration space through each function's sysfs "config" file, opened in the function's
// held directory when first needed; at most a few hundred stay open at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "linux/sysfs_functions.h"
#include "linux/warning_log.h"

namespace kvo::platform {

class SysfsConfigSpace {
 public:
  static constexpr std::size_t OPEN_LIMIT = 256;  // config files open at once

  SysfsConfigSpace(const SysfsFunctionTable& table, bool read_only, WarningLog& log);
  ~SysfsConfigSpace();
  SysfsConfigSpace(const SysfsConfigSpace&) = delete;
  SysfsConfigSpace& operator=(const SysfsConfigSpace&) = delete;

  // PCI BIOS semantics: 0 on success; an unlisted function reads all ones with success
  // and takes writes without effect; a register that is not a multiple of 4 or is above
  // 0xFC gives 0x87; a short read, an I/O error or a refused write gives 0x81.
  [[nodiscard]] std::uint8_t read_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                        std::uint32_t& value);
  [[nodiscard]] std::uint8_t write_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                         std::uint32_t value);

  // `width` bytes at any offset of the 4096-byte space, as the extended window shows them:
  // bytes of an unlisted function, or beyond what the file gives, read as 0xFF; writes to
  // them are dropped.
  [[nodiscard]] std::uint32_t read_bytes(std::uint8_t bus, std::uint8_t devfn, std::uint16_t offset,
                                         unsigned width);
  void write_bytes(std::uint8_t bus, std::uint8_t devfn, std::uint16_t offset, std::uint32_t value,
                   unsigned width);

  // Before the first write to a function, by any path: true while it is still the device the
  // scan found (the same directory, the same vendor and device IDs). Asked once; a function
  // that fails is refused every write from then on, and said so.
  [[nodiscard]] bool still_the_scanned_device(std::int32_t index);
  // After the function was used: an error line when it is no longer the device the scan
  // found (its directory gone or replaced, its IDs changed or unreadable); checked afresh.
  [[nodiscard]] std::optional<std::string> lost_since_scan(std::int32_t index);
  // True when the function's config file gives this process bytes past the 64 the kernel
  // shows to users other than root.
  [[nodiscard]] bool shows_past_header(std::int32_t index);
  // True once the check above has found the function changed.
  [[nodiscard]] bool found_changed(std::int32_t index) const {
    return identity_[static_cast<std::size_t>(index)] == Identity::CHANGED;
  }
  // True when the function's config file opens for writing and the backend may write.
  [[nodiscard]] bool writable(std::int32_t index);
  // True once a read of the function's IDs failed, so the bus scan could not see it.
  [[nodiscard]] bool ids_unreadable(std::int32_t index) const {
    return ids_unreadable_[static_cast<std::size_t>(index)] != 0;
  }

 private:
  struct Descriptor {
    int fd = -1;
    bool writable = false;
    bool failed = false;     // could not be opened: reads and writes fail
    std::uint64_t size = 0;  // the file's length: no write goes past it
  };
  enum class Identity : std::uint8_t { UNCHECKED, SAME, CHANGED };

  // The function's open descriptor (opened when needed), or nullptr when it cannot open.
  Descriptor* descriptor(std::int32_t index);
  void make_room();
  void close_oldest();
  void note_open_failure(std::int32_t index, int error);
  // Checks a write may go out; says once why it cannot.
  bool may_write(std::int32_t index, const Descriptor& file);
  void note_write_error(int error, std::int32_t index);
  // False, said once, for a write that would reach past the end of the function's file.
  bool inside_file(std::int32_t index, const Descriptor& file, std::uint16_t offset,
                   unsigned width);
  void note_unreadable(std::int32_t index, const std::string& reason);
  [[nodiscard]] std::string label(std::int32_t index) const;
  // What the function's name holds now, for the error of a changed device.
  [[nodiscard]] std::string what_is_there(std::int32_t index, bool listed,
                                          const std::uint32_t* ids) const;

  const SysfsFunctionTable& table_;
  bool read_only_;
  WarningLog& log_;
  std::vector<Descriptor> files_;
  std::deque<std::int32_t> open_order_;            // open descriptors, oldest first
  std::vector<std::optional<std::uint32_t>> ids_;  // dword 0 as the scan read it
  std::vector<Identity> identity_;
  std::vector<std::uint8_t> ids_unreadable_;  // 1 where a read of dword 0 failed
};

}  // namespace kvo::platform
