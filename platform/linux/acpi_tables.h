// SPDX-License-Identifier: MIT
// ACPI tables the kernel offers as files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::platform {

inline constexpr std::uint64_t ACPI_TABLE_FILE_LIMIT = 64 * 1024;  // far more than an MCFG

// The table in `file` when it is whole: at least a header long, its signature matching,
// cut to its length field. Otherwise nothing. Only a regular file of at most 64 KiB is read
// (a FIFO, a device, a folder or a huge file is not, and nothing blocks); where the file is
// there but refused so, `refusal` (when given) says why.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_acpi_table_file(
    const std::filesystem::path& file, std::string_view signature, std::string* refusal = nullptr);

// True for a 4-character signature of capitals, digits and '_', which is safe as a file name.
[[nodiscard]] bool valid_table_signature(std::string_view signature);

}  // namespace kvo::platform
