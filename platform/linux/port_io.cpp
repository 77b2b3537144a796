// SPDX-License-Identifier: MIT
// I/O ports through ioperm and inl/outl; elsewhere, or refused, all ones and no writes.
#include "linux/port_io.h"

#include <algorithm>
#include <cerrno>

#include "linux/kernel_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
// Reads and writes 32-bit I/O ports, asking the kernel for access when a port is first used.
// read_32 and write_32 both go through granted, which records permitted ports in granted_ and
// clears enabled_ for good on a refusal. On processors other than x86 the request always fails.
#define KVO_HAVE_PORTS 1
#else
#define KVO_HAVE_PORTS 0
#endif

namespace kvo::platform {
namespace {

constexpr std::uint32_t PORT_COUNT = 0x10000;
constexpr std::uint32_t ACCESS_BYTES = 4;

}  // namespace

PortIo::PortIo(bool enabled, bool read_only, WarningLog& log)
    : enabled_(enabled), read_only_(read_only), log_(log) {}

bool PortIo::granted(std::uint16_t port) {
  if (!enabled_) return false;
  if (granted_.empty()) granted_.assign(PORT_COUNT, false);
  if (granted_[port]) return true;
#if KVO_HAVE_PORTS
  // Stops at the last port: for 0xFFFE the count is 2, which also keeps the loop inside granted_.
  const std::uint32_t count = std::min<std::uint32_t>(ACCESS_BYTES, PORT_COUNT - port);
  if (ioperm(port, count, 1) == 0) {
    for (std::uint32_t i = 0; i < count; ++i) granted_[port + i] = true;
    return true;
  }
  const int error = errno;
  const char* hint = error == ENOSYS  ? " (the kernel has no ioperm)"
                     : error == EPERM ? " (not root, or the kernel is locked down)"
                                      : "";
  log_.add("ports", "Port access refused: ioperm: " + error_text(error) + hint +
                        "; ports read as all ones and writes are dropped");
#else
  log_.add("ports",
           "Port access is not available on this processor; ports read as all ones "
           "and writes are dropped");
#endif
  // One refusal ends port access altogether, even for ports granted earlier, and keeps the warning
  // from being repeated.
  enabled_ = false;
  return false;
}

std::uint32_t PortIo::read_32(std::uint16_t port) {
  if (!granted(port)) return 0xFFFFFFFF;
#if KVO_HAVE_PORTS
  return inl(port);
#else
  return 0xFFFFFFFF;
#endif
}

void PortIo::write_32(std::uint16_t port, std::uint32_t value) {
  // read_only_ is tested first, so a dropped write does not ask for port permission.
  if (read_only_ || !granted(port)) return;
#if KVO_HAVE_PORTS
  outl(value, port);
#else
  (void)value;
#endif
}

}  // namespace kvo::platform
