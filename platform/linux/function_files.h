// SPDX-License-Identifier: MIT
// Opening a function's sysfs files safely: relative to its held directory, never through a
// link, never blocking, and only when the name is a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kvo::platform {

struct OpenedFile {
  int fd = -1;             // -1: not opened; `error` says why
  int error = 0;           // errno, or NOT_REGULAR_FILE
  std::uint64_t size = 0;  // st_size of the regular file
};

// The error of a name that is not a regular file (a FIFO, a device, a directory).
inline constexpr int NOT_REGULAR_FILE = -1;

// openat(dir_fd, name) with O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC, for reading and writing
// or reading only; refused (and closed) unless it is a regular file.
[[nodiscard]] OpenedFile open_function_file(int dir_fd, const char* name, bool writable);

// The reason of a failed open, for messages.
[[nodiscard]] std::string open_error_text(int error);

// The text of a small regular file anywhere (a kernel state file), at most `limit` bytes; empty
// for a FIFO, a device, a folder or a file that cannot be read. Never blocks.
[[nodiscard]] std::string read_small_file(const std::filesystem::path& file, std::size_t limit);

// The whole of a small text file beside the function (its "resource" listing); empty when it
// cannot be read safely.
[[nodiscard]] std::string read_function_text(int dir_fd, const char* name);

}  // namespace kvo::platform
