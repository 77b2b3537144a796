// SPDX-License-Identifier: MIT
// A file written in full beside the one it replaces and put in its place durably.
#include "replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kvo::platform {
namespace {

constexpr char TEMPORARY_PREFIX[] = ".kvoeep-";  // and six letters: 14 characters in all
constexpr int TEMPORARY_LETTERS = 6;
constexpr int NAME_ATTEMPTS = 100;  // tries at a free temporary name
constexpr mode_t TEMPORARY_MODE = 0600;
constexpr mode_t MODE_BITS = 07777;
constexpr char NAME_LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A fresh temporary name; the letters come from the clock and a counter, so two runs in the
// same folder try different names (and O_EXCL settles any clash).
std::string temporary_name() {
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                       static_cast<std::uint64_t>(now.tv_sec) << 20 ^
                       static_cast<std::uint64_t>(getpid()) << 32 ^ ++counter * 0x9E3779B97F4A7C15u;
  std::string name = TEMPORARY_PREFIX;
  for (int i = 0; i < TEMPORARY_LETTERS; ++i) {
    name += NAME_LETTERS[seed % (sizeof NAME_LETTERS - 1)];
    seed = seed / (sizeof NAME_LETTERS - 1) + seed * 6364136223846793005u + 1442695040888963407u;
  }
  return name;
}

// fsync() of a folder where the file system does not sync folders says so this way.
bool sync_not_offered(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

// An unnamed file gets its name through /proc/self/fd, or, for a caller with the right to
// link any open file (root), through AT_EMPTY_PATH: without either it could not be saved.
bool can_name_unnamed_files() {
  return access("/proc/self/fd", X_OK) == 0 || geteuid() == 0;
}

}  // namespace

// The folder is kept as a length of the path rather than assigned a literal: g++ 12 warns
// falsely (-Wrestrict) on that form.
ReplacingFile::ReplacingFile(std::string path, bool unnamed_first) : unnamed_first_(unnamed_first) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    name_ = std::move(path);
    folder_.push_back('.');
  } else {
    name_ = path.substr(slash + 1);
    path.resize(slash == 0 ? 1 : slash);
    folder_ = std::move(path);
  }
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) close(fd_);
  if (!renamed_ && !temp_name_.empty()) unlinkat(dir_fd_, temp_name_.c_str(), 0);
  if (dir_fd_ >= 0) close(dir_fd_);
}

bool ReplacingFile::fail() {
  error_ = errno;
  return false;
}

bool ReplacingFile::open() {
  if (name_.empty()) {
    errno = EISDIR;
    return fail();
  }
  dir_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0 && errno == EACCES) {  // a folder one may write but not list
    folder_readable_ = false;
    dir_fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir_fd_ < 0) return fail();
  if (unnamed_first_ && can_name_unnamed_files()) {
    fd_ = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, TEMPORARY_MODE);
    if (fd_ >= 0) return true;
  }
  return create_named_temporary();  // no unnamed files here: the same error comes again if real
}

bool ReplacingFile::create_named_temporary() {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string name = temporary_name();
    fd_ = openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, TEMPORARY_MODE);
    if (fd_ >= 0) {
      temp_name_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return fail();
}

bool ReplacingFile::write(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t done = ::write(fd_, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return fail();
    if (done == 0) {
      errno = EIO;
      return fail();
    }
    bytes += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

// Links the unnamed file into the folder under a temporary name, for the rename.
bool ReplacingFile::give_temporary_a_name() {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string name = temporary_name();
    int linked = linkat(AT_FDCWD, self, dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {  // no /proc: only a privileged caller may do this
      linked = linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH);
    }
    if (linked == 0) {
      temp_name_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return fail();
}

bool ReplacingFile::sync_folder() {
  if (!folder_readable_) return true;  // held by O_PATH: nothing to sync through
  if (fsync(dir_fd_) == 0 || sync_not_offered(errno)) return true;
  return fail();
}

bool ReplacingFile::commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return fail();
  }
  if (fsync(fd_) != 0) return fail();
  if (temp_name_.empty() && !give_temporary_a_name()) return false;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return fail();
  if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) return fail();
  renamed_ = true;
  return sync_folder();
}

int replace_file(const std::string& path, const std::uint8_t* bytes, std::size_t count,
                 bool unnamed_first) {
  ReplacingFile file(path, unnamed_first);
  if (!file.open()) return file.error();
  struct stat before {};
  if (stat(path.c_str(), &before) == 0) {
    (void)fchmod(file.fd(), before.st_mode & MODE_BITS);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    (void)fchmod(file.fd(), 0666 & ~mask);
  }
  if (!file.write(bytes, count) || !file.commit()) return file.error();
  return 0;
}

int sync_folder(const std::string& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? 0 : errno;  // a folder one may not list cannot be synced
  const int error = fsync(fd) == 0 || sync_not_offered(errno) ? 0 : errno;
  close(fd);
  return error;
}

}  // namespace kvo::platform
