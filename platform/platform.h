// SPDX-License-Identifier: MIT
// The platform: every table a machine offers the layers above, and the current platform.
#pragma once

#include <memory>
#include <string>

#include "platform_tables.h"

namespace kvo::platform {

// Everything the layers above need from a machine. A backend derives from BasicPlatform; a
// wrapper that passes operations on derives from ForwardingPlatform, which the compiler
// holds to forwarding every one.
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

// A machine's questions answered as a machine that lacks the notion answers them: no drivers,
// routes, listings, files, claims or losses of its own. A backend derives from it and
// implements the hardware operations and its warnings.
class BasicPlatform : public Platform {
 public:
  bool config_writable(std::uint8_t, std::uint8_t) override { return true; }

  std::optional<BarResource> listed_bar(std::uint8_t, std::uint8_t, unsigned) override {
    return std::nullopt;
  }
  PhysWindow map_register_window(std::uint8_t, std::uint8_t, unsigned,
                                 std::uint64_t address) override {
    return map_physical_window(address);
  }
  bool device_registers_at(std::uint64_t) override { return true; }
  std::string physical_route(std::uint64_t) override { return {}; }

  std::vector<std::string> own_files() override { return {}; }
  std::optional<std::string> refuse_start(const std::vector<std::string>&,
                                          const std::vector<std::string>&) override {
    return std::nullopt;
  }
  std::vector<std::string> finish() override { return {}; }
  std::unique_ptr<DeviceClaim> claim_device(std::uint8_t, std::uint8_t) override {
    return std::make_unique<DeviceClaim>();
  }
  std::optional<std::string> read_eeprom_contents(std::uint8_t, std::uint8_t) override {
    return std::nullopt;
  }
  bool flush() override { return true; }
  bool machine_failed() override { return false; }

  std::vector<std::string> function_warnings(std::uint8_t, std::uint8_t) override { return {}; }
  std::string bound_driver(std::uint8_t, std::uint8_t) override { return {}; }
  std::optional<std::string> function_lost(std::uint8_t, std::uint8_t) override {
    return std::nullopt;
  }
  bool still_the_scanned_device(std::uint8_t, std::uint8_t) override { return true; }
  std::vector<PciFunction> pci_functions() override { return {}; }
  std::optional<std::string> functions_left_out() override { return std::nullopt; }
  std::optional<std::string> function_left_out(std::uint8_t, std::uint8_t) override {
    return std::nullopt;
  }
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
