// SPDX-License-Identifier: MIT
// A device claim held as an exclusive advisory lock (flock) on a file that stands for it.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform.h"

namespace kvo::platform {

// Locks `file` for as long as the claim lives; nullptr when another open file holds the lock.
// A file that cannot be opened or locked at all gives a claim that holds nothing.
[[nodiscard]] std::unique_ptr<DeviceClaim> claim_by_file_lock(const std::filesystem::path& file);
// Locks every file of the list (a folder too) for as long as the claim lives, each file once
// however many paths name it; nullptr when another open file holds any of the locks.
[[nodiscard]] std::unique_ptr<DeviceClaim> claim_by_file_locks(
    const std::vector<std::filesystem::path>& files);
// The same for the file `name` in the directory held open as `dir_fd`.
[[nodiscard]] std::unique_ptr<DeviceClaim> claim_by_file_lock_at(int dir_fd, const char* name);

}  // namespace kvo::platform
