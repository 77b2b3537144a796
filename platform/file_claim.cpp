// SPDX-License-Identifier: MIT
// A device claim held as an exclusive advisory lock (flock) on a file that stands for it.
#include "file_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

namespace kvo::platform {
namespace {

class FileLockClaim final : public DeviceClaim {
 public:
  explicit FileLockClaim(int fd) : fd_(fd) {}
  ~FileLockClaim() override { close(fd_); }  // closing the last descriptor drops the lock
  FileLockClaim(const FileLockClaim&) = delete;
  FileLockClaim& operator=(const FileLockClaim&) = delete;

 private:
  int fd_;
};

// Reading is all a lock needs; O_NONBLOCK keeps a FIFO put in the file's place from hanging.
constexpr int LOCK_OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr int LOCK_ATTEMPTS = 8;  // opens of a file replaced each time before it is locked

// Several claims held together.
class ClaimSet final : public DeviceClaim {
 public:
  void add(std::unique_ptr<DeviceClaim> claim) { claims_.push_back(std::move(claim)); }

 private:
  std::vector<std::unique_ptr<DeviceClaim>> claims_;
};

// What a lock on `fd` gave: locked, held by another open file, or not lockable at all.
enum class Locked { yes, elsewhere, cannot };

Locked lock_opened(int fd) {
  int locked = 0;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return Locked::yes;
  return errno == EWOULDBLOCK ? Locked::elsewhere : Locked::cannot;
}

std::unique_ptr<DeviceClaim> claim_opened(int fd) {
  if (fd < 0) return std::make_unique<DeviceClaim>();
  const Locked locked = lock_opened(fd);
  if (locked == Locked::yes) return std::make_unique<FileLockClaim>(fd);
  close(fd);
  if (locked == Locked::elsewhere) return nullptr;
  return std::make_unique<DeviceClaim>();
}

// True while `file` still names the file open as `fd`.
bool still_named(int fd, const std::filesystem::path& file) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

// A file replaced between the open and the lock (a run writing an EEPROM image back renames
// a new file into its place) is locked again by its new self: a lock on the old one would
// hold nothing another run looks at. A file that keeps being replaced is in use.
std::unique_ptr<DeviceClaim> claim_by_file_lock(const std::filesystem::path& file) {
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    const int fd = open(file.c_str(), LOCK_OPEN_FLAGS);
    if (fd < 0) return std::make_unique<DeviceClaim>();
    const Locked locked = lock_opened(fd);
    if (locked == Locked::yes && still_named(fd, file)) return std::make_unique<FileLockClaim>(fd);
    close(fd);
    if (locked == Locked::elsewhere) return nullptr;
    if (locked == Locked::cannot) return std::make_unique<DeviceClaim>();
  }
  return nullptr;
}

std::unique_ptr<DeviceClaim> claim_by_file_locks(const std::vector<std::filesystem::path>& files) {
  auto set = std::make_unique<ClaimSet>();
  std::set<std::pair<dev_t, ino_t>> locked;  // a second lock on one file would fail on the first
  for (const std::filesystem::path& file : files) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || !locked.insert({st.st_dev, st.st_ino}).second) continue;
    auto claim = claim_by_file_lock(file);
    if (!claim) return nullptr;
    set->add(std::move(claim));
  }
  return set;
}

std::unique_ptr<DeviceClaim> claim_by_file_lock_at(int dir_fd, const char* name) {
  return claim_opened(openat(dir_fd, name, LOCK_OPEN_FLAGS));
}

}  // namespace kvo::platform
