// SPDX-License-Identifier: MIT
// Reading an image file whole, and writing one so that a failed save destroys nothing.
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kvo::app {
namespace {

constexpr int MAX_LINK_HOPS = 40;  // as the kernel allows when it resolves a path
constexpr mode_t MODE_BITS = 07777;

// Opens a file for reading without waiting on it (a FIFO or a device would block): -1, with
// `why` set, when it cannot be opened or is not a regular file.
int open_regular_file(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// The folder part of a path, with its trailing slash; empty for a name in the current folder.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether a save may follow the link at `path`: in a sticky folder that anyone may write
// (such as /tmp), only a link the saver or the folder's owner made, as the kernel follows
// such links when it opens a file. The save resolves links itself, so that the temporary file
// lies beside the file it replaces; without this, another user's link there would turn a
// save by root into a write of any file root may write.
bool may_follow(const std::string& path, const struct stat& link) {
  const std::string folder = folder_of(path);
  struct stat st {};
  if (stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
  const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
  if (!shared || link.st_uid == geteuid() || link.st_uid == st.st_uid) return true;
  errno = EACCES;
  return false;
}

// The path with every symbolic link at its end followed; nothing (errno set) for a loop or a
// link the save may not follow.
std::optional<std::string> follow_links(std::string path) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (!may_follow(path, st)) return std::nullopt;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = readlink(path.c_str(), link.data(), link.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) >= link.size()) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    link.resize(static_cast<std::size_t>(length));
    path = link.front() == '/' ? link : folder_of(path) + link;
  }
  errno = ELOOP;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path, std::size_t limit,
                                                         std::string& why) {
  const int fd = open_regular_file(path, why);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  bool failed = false;
  while (bytes.size() <= limit) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed = true;
      why = std::strerror(errno);
    }
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  close(fd);
  if (failed) return std::nullopt;
  if (bytes.size() > limit + 1) bytes.resize(limit + 1);
  return bytes;
}

std::optional<std::vector<std::uint8_t>> read_file_to_load(const std::string& path,
                                                           Console& console, std::size_t reach) {
  std::string why;
  auto file = read_image_file(path, MAX_IMAGE_FILE_SIZE, why);
  if (!file) {
    print(console, "ERROR: Unable to load file \"%s\": %s\n", path.c_str(), why.c_str());
  } else if (file->size() > MAX_IMAGE_FILE_SIZE) {
    // The same line as for a file the chip's EEPROM cannot hold; the file was read no further.
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    print(console,
          "ERROR: File (%ju bytes) is larger than the EEPROM this chip can address (%zu bytes)\n",
          unknown ? static_cast<std::uintmax_t>(file->size()) : size,
          std::min(reach, MAX_IMAGE_FILE_SIZE));
    file.reset();
  }
  return file;
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

bool AtomicFile::refuse(std::string why) {
  refusal_ = std::move(why);
  return false;
}

bool AtomicFile::choose_destination() {
  const std::optional<std::string> followed = follow_links(target_);
  if (!followed) {
    return refuse(std::string("cannot follow its symbolic links (") + std::strerror(errno) + ")");
  }
  destination_ = *followed;
  struct stat st {};
  if (stat(destination_.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;  // a new file; its folder decides whether it can be made
    return refuse(std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return refuse("it is not a regular file");
  if (faccessat(AT_FDCWD, destination_.c_str(), W_OK, AT_EACCESS) != 0) {
    return refuse(errno == EACCES ? "no permission to write it" : std::strerror(errno));
  }
  existing_ = st;
  return true;
}

// The saved file takes the place of the old one with its mode, owner and group; a new file
// gets the permissions a plain create would have given it.
void AtomicFile::take_over_attributes() {
  const int fd = file_->fd();
  if (existing_) {
    // Owner and group, else the group alone; failing both, the file stays the saver's.
    [[maybe_unused]] const bool kept = fchown(fd, existing_->st_uid, existing_->st_gid) == 0 ||
                                       fchown(fd, static_cast<uid_t>(-1), existing_->st_gid) == 0;
    (void)fchmod(fd, existing_->st_mode & MODE_BITS);
    return;
  }
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);
}

bool AtomicFile::create() {
  if (!choose_destination()) return false;
  file_.emplace(destination_);
  if (!file_->open()) {
    return refuse(std::string("cannot create a file in its folder (") +
                  std::strerror(file_->error()) + ")");
  }
  take_over_attributes();
  return true;
}

bool AtomicFile::write(const std::uint8_t* bytes, std::size_t count) {
  return file_ && file_->write(bytes, count);
}

bool AtomicFile::commit() {
  return file_ && file_->commit();
}

std::string AtomicFile::failure() const {
  return std::strerror(file_ ? file_->error() : EBADF);
}

bool create_save_file(AtomicFile& file, Console& console) {
  if (file.create()) return true;
  print(console, "ERROR: Unable to save file \"%s\": %s\n", file.target().c_str(),
        file.refusal().c_str());
  return false;
}

bool finish_save_file(AtomicFile& file, const std::uint8_t* bytes, std::size_t count,
                      Console& console, const char* lead) {
  if (file.write(bytes, count) && file.commit()) return true;
  print(console, "%sERROR: Unable to save file \"%s\": %s\n", lead, file.target().c_str(),
        file.failure().c_str());
  return false;
}

}  // namespace kvo::app
