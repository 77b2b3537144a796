// SPDX-License-Identifier: MIT
// What the kernel lets this process do: root rights, the lockdown mode, descriptors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kvo::platform {

// The active mode of a lockdown file ("none [integrity] confidentiality" gives "integrity");
// empty when the file is missing or names no active mode.
[[nodiscard]] std::string read_lockdown_mode(const std::filesystem::path& lockdown_file);

// True when the mode refuses configuration writes, resource mappings and port access.
[[nodiscard]] bool lockdown_active(const std::string& mode);

[[nodiscard]] bool running_as_root();

// Raises the soft limit of open descriptors to the hard one; gives the soft limit then in force.
[[nodiscard]] std::uint64_t raise_descriptor_limit();

// True for the errors that mean the process or the system ran out of descriptors.
[[nodiscard]] bool out_of_descriptors(int error);

// "strerror(error)" as a std::string.
[[nodiscard]] std::string error_text(int error);

}  // namespace kvo::platform
