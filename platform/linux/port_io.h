// SPDX-License-Identifier: MIT
// 32-bit I/O port access through ioperm and inl/outl (x86 only).
#pragma once

#include <cstdint>
#include <vector>

#include "linux/warning_log.h"

namespace kvo::platform {

class PortIo {
 public:
  // Disabled: every read gives all ones and writes are dropped, without a system call.
  PortIo(bool enabled, bool read_only, WarningLog& log);

  [[nodiscard]] std::uint32_t read_32(std::uint16_t port);
  void write_32(std::uint16_t port, std::uint32_t value);

 private:
  // Asks the kernel once for the four ports from `port`; says once why it cannot.
  bool granted(std::uint16_t port);

  bool enabled_;
  bool read_only_;
  WarningLog& log_;
  std::vector<bool> granted_;
};

}  // namespace kvo::platform
