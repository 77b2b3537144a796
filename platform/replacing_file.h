// SPDX-License-Identifier: MIT
// A file written in full beside the one it replaces and put in its place durably.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvo::platform {

// The new contents go into a file without a name (O_TMPFILE) where the file system offers one,
// else into a short temporary name in the same folder, so that any name the folder takes and
// any path up to PATH_MAX - 1 can be replaced. Every call on a name is made relative to the
// folder, held open. commit() syncs the file, renames it over the target and syncs the folder,
// so the new name survives a power cut. A failure keeps errno in error().
class ReplacingFile {
 public:
  // `unnamed_first` false: a short temporary name from the start, as where the file system
  // offers no unnamed files.
  explicit ReplacingFile(std::string path, bool unnamed_first = true);
  ~ReplacingFile();  // removes the temporary file unless commit() renamed it
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Opens the folder and creates the temporary file (mode 0600 until the caller sets one).
  [[nodiscard]] bool open();
  // The temporary file, for fchmod and fchown.
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool write(const std::uint8_t* bytes, std::size_t count);
  [[nodiscard]] bool commit();
  // errno of the call that failed.
  [[nodiscard]] int error() const { return error_; }
  // True once the target holds the new contents (the folder's sync may still have failed).
  [[nodiscard]] bool renamed() const { return renamed_; }

 private:
  bool fail();  // false, keeping errno
  bool create_named_temporary();
  bool give_temporary_a_name();
  bool sync_folder();

  std::string folder_;
  std::string name_;
  std::string temp_name_;  // empty while the file has no name
  int dir_fd_ = -1;
  int fd_ = -1;
  bool unnamed_first_ = true;
  bool folder_readable_ = true;  // false: the folder is held by O_PATH and cannot be synced
  bool renamed_ = false;
  int error_ = 0;
};

// Writes `bytes` over `path` as ReplacingFile does, keeping the mode of a file there before
// (else 0666 less the umask). 0, or the errno of the call that failed.
[[nodiscard]] int replace_file(const std::string& path, const std::uint8_t* bytes,
                               std::size_t count, bool unnamed_first = true);

// Syncs the folder `path` (after a file or folder in it was made): 0, or the errno of the call
// that failed. A file system that does not sync folders counts as synced.
[[nodiscard]] int sync_folder(const std::string& path);

}  // namespace kvo::platform
