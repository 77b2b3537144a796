// SPDX-License-Identifier: MIT
// Safe opening of the files in a function's sysfs directory.
#include "linux/function_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "linux/kernel_state.h"

namespace kvo::platform {
namespace {

// Opens files without blocking, checks the type on the open descriptor and reads up to a limit.
// open_function_file hands its descriptor to the caller, who must close it. read_function_text and
// read_small_file close theirs and return an empty string on failure, so their callers cannot tell
// an unreadable file from an empty one.
constexpr std::size_t LISTING_LIMIT = 64 * 1024;  // far more than any resource listing

}  // namespace

OpenedFile open_function_file(int dir_fd, const char* name, bool writable) {
  OpenedFile file;
  if (dir_fd < 0) {
    file.error = ENOENT;
    return file;
  }
  const int flags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int fd = openat(dir_fd, name, flags);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  struct stat info {};
  // Testing the descriptor and not the name ties the answer to the file that is read later, even
  // if the name is replaced meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    file.error = NOT_REGULAR_FILE;
    close(fd);
    return file;
  }
  file.fd = fd;
  file.size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

std::string open_error_text(int error) {
  return error == NOT_REGULAR_FILE ? "not a regular file" : error_text(error);
}

namespace {

std::string read_up_to(int fd, std::size_t limit) {
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  // The limit is tested before each read, so a limit of 256 can still bring in 4096 bytes, which
  // the resize cuts. A read error ends the loop like the end of the file and keeps the text so
  // far.
  while (text.size() < limit && (got = read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  if (text.size() > limit) text.resize(limit);
  return text;
}

}  // namespace

std::string read_function_text(int dir_fd, const char* name) {
  const OpenedFile file = open_function_file(dir_fd, name, false);
  if (file.fd < 0) return {};
  std::string text = read_up_to(file.fd, LISTING_LIMIT);
  close(file.fd);
  return text;
}

std::string read_small_file(const std::filesystem::path& file, std::size_t limit) {
  // Without O_NOFOLLOW a link is followed here, unlike in open_function_file; its target must
  // still be a regular file.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  std::string text;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) text = read_up_to(fd, limit);
  close(fd);
  return text;
}

}  // namespace kvo::platform
