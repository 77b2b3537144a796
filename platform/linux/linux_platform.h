// SPDX-License-Identifier: MIT
// The Linux backend: configuration space, physical memory and ACPI tables through sysfs,
// /dev/mem and the I/O ports.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform.h"

namespace kvo::platform {

// A fake tree (any root but "/sys") never reaches the machine's ports or /dev/mem unless
// these options name them.
struct LinuxOptions {
  // Physical memory device for addresses outside the BARs and the ECAM window. Unset:
  // "/dev/mem" on the real tree, none on a fake one; an empty path: none.
  std::optional<std::filesystem::path> dev_mem;
  // The ACPI MCFG table. Empty: <sysfs root>/firmware/acpi/tables/MCFG.
  std::filesystem::path mcfg_table;
  // Ports through ioperm and inl/outl. Unset: on for the real tree only.
  std::optional<bool> ports;
  // Opens and maps everything for reading only; configuration writes fail (0x81), memory
  // and port writes are dropped.
  bool read_only = false;
  // Whether the process sees all of configuration space. Unset: effective user is root.
  std::optional<bool> root;
};

// The devices directory is listed once here; files are opened when first needed.
[[nodiscard]] std::unique_ptr<Platform> make_linux_platform(
    const std::filesystem::path& sysfs_root = "/sys", const LinuxOptions& options = {});

}  // namespace kvo::platform
