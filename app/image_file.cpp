// Reading an image file whole, and writing one so that a failed save destroys nothing.
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kvo::app {

std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path,
                                                         std::size_t limit) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  while (bytes.size() <= limit) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  if (bytes.size() > limit + 1) bytes.resize(limit + 1);
  return bytes;
}

std::optional<std::vector<std::uint8_t>> read_file_to_load(const std::string& path,
                                                           Console& console) {
  auto file = read_image_file(path, MAX_IMAGE_FILE_SIZE);
  if (!file) {
    print(console, "ERROR: Unable to load file \"%s\"\n", path.c_str());
  } else if (file->size() > MAX_IMAGE_FILE_SIZE) {
    print(console, "ERROR: File \"%s\" is larger than %zu bytes, the EEPROM's address range\n",
          path.c_str(), MAX_IMAGE_FILE_SIZE);
    file.reset();
  }
  return file;
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
}

bool AtomicFile::create() {
  std::string pattern = target_ + ".kvoeep-XXXXXX";
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) return false;
  temp_path_ = pattern;
  // The saved file gets the permissions a plain create would have given it.
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd_, 0666 & ~mask);
  return true;
}

bool AtomicFile::write(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t done = ::write(fd_, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

bool AtomicFile::commit() {
  if (fd_ < 0) return false;
  const bool synced = fsync(fd_) == 0;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed) return false;
  if (std::rename(temp_path_.c_str(), target_.c_str()) != 0) return false;
  committed_ = true;
  return true;
}

}  // namespace kvo::app
