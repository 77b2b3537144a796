// SPDX-License-Identifier: MIT
// A run's claim on a PCI function: an exclusive lock on the function's sysfs config file.
#include "linux/function_claim.h"

#include "file_claim.h"

namespace kvo::platform {

std::unique_ptr<DeviceClaim> claim_sysfs_function(const SysfsFunctionTable& table, std::uint8_t bus,
                                                  std::uint8_t devfn) {
  const std::int32_t index = table.find(bus, devfn);
  if (index == SysfsFunctionTable::NO_FUNCTION) return std::make_unique<DeviceClaim>();
  const SysfsFunction& function = table.functions()[static_cast<std::size_t>(index)];
  // The directory the listing found, never one that took its name later.
  if (function.dir_fd >= 0) return claim_by_file_lock_at(function.dir_fd, "config");
  return claim_by_file_lock(function.dir / "config");
}

}  // namespace kvo::platform
