// SPDX-License-Identifier: MIT
// Whether two paths name one file, and whether a path lies in a folder, for files that may
// not exist yet.
#pragma once

#include <string>

namespace kvo::platform {

// The same device and inode, or, where neither exists yet, the same place once links and
// dots are resolved.
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);
// True when `path`, resolved as same_file resolves it, is `folder` or lies somewhere below it.
[[nodiscard]] bool within_folder(const std::string& path, const std::string& folder);

}  // namespace kvo::platform
