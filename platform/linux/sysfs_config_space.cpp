// Configuration dwords and bytes through the sysfs "config" files.
#include "linux/sysfs_config_space.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "linux/kernel_state.h"
#include "platform.h"

namespace kvo::platform {
namespace {

constexpr std::uint16_t LAST_BIOS_REGISTER = 0xFC;  // the BIOS reaches the 256-byte header
constexpr std::uint32_t ALL_ONES = 0xFFFFFFFF;

std::uint32_t width_mask(unsigned width) {
  return width >= 4 ? ALL_ONES : (1u << (8 * width)) - 1;
}

std::uint32_t little_endian(const std::uint8_t* bytes, unsigned count) {
  std::uint32_t value = 0;
  for (unsigned i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

bool bad_bios_register(std::uint16_t reg) {
  return reg % 4 != 0 || reg > LAST_BIOS_REGISTER;
}

}  // namespace

SysfsConfigSpace::SysfsConfigSpace(const SysfsFunctionTable& table, bool read_only, WarningLog& log)
    : table_(table),
      read_only_(read_only),
      log_(log),
      files_(table.functions().size()),
      tried_(table.functions().size(), false) {}

SysfsConfigSpace::~SysfsConfigSpace() {
  for (const Descriptor& file : files_) {
    if (file.fd >= 0) close(file.fd);
  }
}

SysfsConfigSpace::Descriptor* SysfsConfigSpace::descriptor(std::int32_t index) {
  Descriptor& file = files_[static_cast<std::size_t>(index)];
  if (tried_[static_cast<std::size_t>(index)]) return file.fd >= 0 ? &file : nullptr;
  tried_[static_cast<std::size_t>(index)] = true;
  const auto path = table_.functions()[static_cast<std::size_t>(index)].dir / "config";
  if (!read_only_) {
    file.fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    file.writable = file.fd >= 0;
  }
  if (file.fd < 0) file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    log_.add("config-open", "Cannot open " + path.string() + " (" + error_text(errno) +
                                "): its function reads as failed");
    return nullptr;
  }
  return &file;
}

bool SysfsConfigSpace::may_write(const Descriptor& file, std::int32_t index) {
  if (read_only_) return false;
  if (!file.writable) {
    const auto& function = table_.functions()[static_cast<std::size_t>(index)];
    log_.add("config-read-only", "Configuration space of " +
                                     function_label(function.bus, function.devfn) +
                                     " opens for reading only: configuration writes fail");
  }
  return file.writable;
}

void SysfsConfigSpace::note_write_error(int error, std::int32_t index) {
  const auto& function = table_.functions()[static_cast<std::size_t>(index)];
  if (error == EPERM) {
    log_.add("config-write-refused", "The kernel refuses configuration writes (" +
                                         function_label(function.bus, function.devfn) + ": " +
                                         error_text(error) + "); is it locked down?");
  } else {
    log_.add("config-write-error", "Configuration write to " +
                                       function_label(function.bus, function.devfn) +
                                       " failed: " + error_text(error));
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
  if (file == nullptr || pread(file->fd, bytes, sizeof bytes, reg) != sizeof bytes) {
    value = ALL_ONES;
    return BIOS_FUNC_NOT_SUPPORTED;
  }
  value = little_endian(bytes, sizeof bytes);
  return BIOS_SUCCESSFUL;
}

std::uint8_t SysfsConfigSpace::write_dword(std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                                           std::uint32_t value) {
  if (bad_bios_register(reg)) return BIOS_BAD_REGISTER_NUMBER;
  const std::int32_t index = table_.find(bus, devfn);
  if (index == SysfsFunctionTable::NO_FUNCTION) return BIOS_SUCCESSFUL;
  const Descriptor* file = descriptor(index);
  if (file == nullptr || !may_write(*file, index)) return BIOS_FUNC_NOT_SUPPORTED;
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  const ssize_t written = pwrite(file->fd, bytes, sizeof bytes, reg);
  if (written == sizeof bytes) return BIOS_SUCCESSFUL;
  if (written < 0) note_write_error(errno, index);
  return BIOS_FUNC_NOT_SUPPORTED;
}

std::uint32_t SysfsConfigSpace::read_bytes(std::uint8_t bus, std::uint8_t devfn,
                                           std::uint16_t offset, unsigned width) {
  const std::int32_t index = table_.find(bus, devfn);
  if (index == SysfsFunctionTable::NO_FUNCTION) return width_mask(width);
  const Descriptor* file = descriptor(index);
  if (file == nullptr) return width_mask(width);
  std::uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const ssize_t got = pread(file->fd, bytes, width, offset);
  if (got < 0) return width_mask(width);
  return little_endian(bytes, width);
}

void SysfsConfigSpace::write_bytes(std::uint8_t bus, std::uint8_t devfn, std::uint16_t offset,
                                   std::uint32_t value, unsigned width) {
  const std::int32_t index = table_.find(bus, devfn);
  if (index == SysfsFunctionTable::NO_FUNCTION) return;
  const Descriptor* file = descriptor(index);
  if (file == nullptr || !may_write(*file, index)) return;
  std::uint8_t bytes[4];
  for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  if (pwrite(file->fd, bytes, width, offset) < 0) note_write_error(errno, index);
}

}  // namespace kvo::platform
