// SPDX-License-Identifier: MIT
// Text from files and names made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kvo::platform {

// `text` with every control character (below 0x20, and 0x7F) written as \xNN, so that a name
// read from a file, a path or the tree cannot move the cursor or hide a line.
[[nodiscard]] std::string printable(std::string_view text);

}  // namespace kvo::platform
