// SPDX-License-Identifier: MIT
// Reading an image file whole, and writing one so that a failed save destroys nothing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "replacing_file.h"

namespace kvo::app {

// EEPROM offsets are 16 bits wide: a file longer than this cannot be addressed.
inline constexpr std::size_t MAX_IMAGE_FILE_SIZE = 0x10000;

// The file's bytes, or nothing, with `why` saying so, when it cannot be opened or read. Reading
// stops one byte past `limit`, so a caller sees that a file is too long without holding all of it.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path,
                                                                       std::size_t limit,
                                                                       std::string& why);

// The whole file a load writes; nothing, after its error line, when it cannot be read or is
// longer than EEPROM offsets reach.
// `reach` is the most bytes the chip's EEPROM takes, named in the error line of a file longer
// than the address range.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_file_to_load(
    const std::string& path, Console& console, std::size_t reach = MAX_IMAGE_FILE_SIZE);

// A file written beside the target and renamed over it only when complete, then made durable
// (the file and its folder synced). A target that is a symbolic link is followed: the file it
// names gets the contents and the link stays. An existing target keeps its mode (and its owner
// and group where the process may set them).
class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file; false, with refusal() telling why, when the target is not a
  // regular file, is one the user may not write, or its folder does not take the file.
  [[nodiscard]] bool create();
  [[nodiscard]] const std::string& target() const { return target_; }
  [[nodiscard]] const std::string& refusal() const { return refusal_; }
  [[nodiscard]] bool write(const std::uint8_t* bytes, std::size_t count);
  // Syncs and closes the temporary file, renames it over the target and syncs the folder.
  [[nodiscard]] bool commit();
  // Why write() or commit() failed: the reason of the call that failed.
  [[nodiscard]] std::string failure() const;

 private:
  // Where the temporary file goes beside and is renamed to: the target with its links followed.
  [[nodiscard]] bool choose_destination();
  void take_over_attributes();
  bool refuse(std::string why);  // false, keeping why

  std::string target_;
  std::string destination_;
  std::optional<struct stat> existing_;  // the destination as it was before the save
  std::optional<platform::ReplacingFile> file_;
  std::string refusal_;
};

// AtomicFile::create() for a save; false after an error line naming the file and the reason.
[[nodiscard]] bool create_save_file(AtomicFile& file, Console& console);

// Writes the bytes into the created file and commits it; false after `lead` and an error line
// naming the file and the reason.
[[nodiscard]] bool finish_save_file(AtomicFile& file, const std::uint8_t* bytes, std::size_t count,
                                    Console& console, const char* lead = "");

}  // namespace kvo::app
