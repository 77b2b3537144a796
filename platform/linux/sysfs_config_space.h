// Configuration space through each function's sysfs "config" file, opened once and kept.
#pragma once

#include <cstdint>
#include <vector>

#include "linux/sysfs_functions.h"
#include "linux/warning_log.h"

namespace kvo::platform {

class SysfsConfigSpace {
 public:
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

 private:
  struct Descriptor {
    int fd = -1;
    bool writable = false;
  };
  // The function's open descriptor (opened on first use), or nullptr when it cannot open.
  Descriptor* descriptor(std::int32_t index);
  // Checks a write may go out; says once why it cannot.
  bool may_write(const Descriptor& file, std::int32_t index);
  void note_write_error(int error, std::int32_t index);

  const SysfsFunctionTable& table_;
  bool read_only_;
  WarningLog& log_;
  std::vector<Descriptor> files_;
  std::vector<bool> tried_;
};

}  // namespace kvo::platform
