// SPDX-License-Identifier: MIT
// ACPI table files and the MCFG's configuration-space allocations.
#include "linux/acpi_tables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvo::platform {
namespace {

// Loads one ACPI table from a file and turns the MCFG's entries into configuration-space windows.
// read_acpi_table_file checks the file and cuts the bytes to the length the header declares;
// parse_mcfg_windows then steps through such bytes entry by entry. Numbers are put together byte
// by byte, so the host's byte order does not matter.
constexpr std::size_t TABLE_HEADER_SIZE = 36;      // standard ACPI table header
constexpr std::size_t LENGTH_OFFSET = 4;           // 32-bit table length in the header
constexpr std::size_t MCFG_FIRST_ALLOCATION = 44;  // header plus 8 reserved bytes
constexpr std::size_t MCFG_ALLOCATION_SIZE = 16;   // base(8) segment(2) start(1) end(1) rsvd(4)

// The highest byte goes in first: 2C 01 gives 0x012C, or 300. The caller must make sure that at +
// count stays within bytes.
std::uint64_t little_endian(const std::vector<std::uint8_t>& bytes, std::size_t at,
                            unsigned count) {
  std::uint64_t value = 0;
  for (unsigned i = count; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

}  // namespace

bool valid_table_signature(std::string_view signature) {
  if (signature.size() != 4) return false;
  for (char c : signature) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> read_acpi_table_file(const std::filesystem::path& file,
                                                              std::string_view signature,
                                                              std::string* refusal) {
  const auto refuse = [&](std::string reason) -> std::optional<std::vector<std::uint8_t>> {
    if (refusal != nullptr) *refusal = std::move(reason);
    return std::nullopt;
  };
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the file type test below then refuses.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A missing file is no refusal: the result is empty and the refusal text stays untouched.
  if (fd < 0) return errno == ENOENT ? std::nullopt : refuse(std::strerror(errno));
  struct stat info {};
  std::vector<std::uint8_t> bytes;
  bool refused_size = false;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return refuse("not a regular file");
  }
  if (static_cast<std::uint64_t>(info.st_size) > ACPI_TABLE_FILE_LIMIT) {
    refused_size = true;
  } else {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    for (ssize_t n = 0; got < bytes.size(); got += static_cast<std::size_t>(n)) {
      n = read(fd, bytes.data() + got, bytes.size() - got);
      // Ends at an error or when the file is shorter than fstat said; the resize below then drops
      // the part that was not read.
      if (n <= 0) break;
    }
    bytes.resize(got);
  }
  close(fd);
  if (refused_size) return refuse("larger than 64 KiB");
  if (bytes.size() < TABLE_HEADER_SIZE || signature.size() != 4 ||
      std::memcmp(bytes.data(), signature.data(), 4) != 0) {
    return std::nullopt;
  }
  const std::uint64_t length = little_endian(bytes, LENGTH_OFFSET, 4);
  // A 100-byte file that declares 60 is cut to 60 bytes; one that declares 120 gives no table.
  if (length < TABLE_HEADER_SIZE || length > bytes.size()) return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::vector<EcamWindow> parse_mcfg_windows(const std::vector<std::uint8_t>& table) {
  std::vector<EcamWindow> windows;
  // An entry counts only if it fits whole: 60 bytes hold one, 75 still one, and a table under 60
  // none.
  for (std::size_t at = MCFG_FIRST_ALLOCATION; at + MCFG_ALLOCATION_SIZE <= table.size();
       at += MCFG_ALLOCATION_SIZE) {
    const std::uint64_t base = little_endian(table, at, 8);
    const auto segment = little_endian(table, at + 8, 2);
    const auto start_bus = static_cast<std::uint8_t>(table[at + 10]);
    const auto end_bus = static_cast<std::uint8_t>(table[at + 11]);
    // A window records no segment, so only segment 0 is kept. A range of one bus, with start and
    // end equal, is valid.
    if (segment != 0 || end_bus < start_bus || base == 0) continue;
    windows.push_back({base, start_bus, end_bus});
  }
  return windows;
}

}  // namespace kvo::platform
