// Reading an image file whole, and writing one so that a failed save destroys nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console.h"

namespace kvo::app {

// EEPROM offsets are 16 bits wide: a file longer than this cannot be addressed.
inline constexpr std::size_t MAX_IMAGE_FILE_SIZE = 0x10000;

// The file's bytes, or nothing when it cannot be opened or read. Reading stops one byte past
// `limit`, so a caller sees that a file is too long without holding all of it.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path,
                                                                       std::size_t limit);

// The whole file a load writes; nothing, after its error line, when it cannot be read or is
// longer than EEPROM offsets reach.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_file_to_load(const std::string& path,
                                                                         Console& console);

// A file written beside the target and renamed over it only when complete.
class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  ~AtomicFile();  // removes the temporary file unless commit() succeeded
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file; false when the target's folder does not take it.
  [[nodiscard]] bool create();
  [[nodiscard]] bool write(const std::uint8_t* bytes, std::size_t count);
  // Flushes, closes and renames the temporary file over the target.
  [[nodiscard]] bool commit();

 private:
  std::string target_;
  std::string temp_path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace kvo::app
