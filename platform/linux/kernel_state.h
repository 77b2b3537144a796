// What the kernel lets this process do: root rights and the lockdown mode.
#pragma once

#include <filesystem>
#include <string>

namespace kvo::platform {

// The active mode of a lockdown file ("none [integrity] confidentiality" gives "integrity");
// empty when the file is missing or names no active mode.
[[nodiscard]] std::string read_lockdown_mode(const std::filesystem::path& lockdown_file);

// True when the mode refuses configuration writes, resource mappings and port access.
[[nodiscard]] bool lockdown_active(const std::string& mode);

[[nodiscard]] bool running_as_root();

// "strerror(error)" as a std::string.
[[nodiscard]] std::string error_text(int error);

}  // namespace kvo::platform
