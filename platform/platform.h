// SPDX-License-Identifier: MIT
// The platform: every table a machine offers the layers above, and the current platform.
#pragma once

#include <memory>
#include <string>

#include "platform_tables.h"

namespace kvo::platform {

// Everything the layers above need from a machine. A backend implements every table; a
// wrapper that passes most operations on derives from ForwardingPlatform instead.
class Platform : public ConfigAccess,
                 public PortAccess,
                 public BiosServices,
                 public MemoryWindows,
                 public FilesAndClaims,
                 public FunctionQuestions {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;
};

// The process-wide current platform. Without one set, a machine without devices is used.
[[nodiscard]] Platform& current_platform();
void set_current_platform(std::unique_ptr<Platform> platform);
// Drops the current platform (destroying it flushes what it holds, such as EEPROM images).
void reset_current_platform();

// A machine without devices: every probe reads all ones, memory reads all ones.
[[nodiscard]] std::unique_ptr<Platform> make_empty_platform();

// Wraps a platform so that every operation is also written as one trace line to `path`.
[[nodiscard]] std::unique_ptr<Platform> make_tracing_platform(std::unique_ptr<Platform> inner,
                                                              const std::string& path);

}  // namespace kvo::platform
