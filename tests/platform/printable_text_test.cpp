// SPDX-License-Identifier: MIT
// Names from files and the OS shown on a terminal: every control character as \xNN, the rest
// as it came.
#include "printable_text.h"

#include <gtest/gtest.h>

namespace kvo::platform {
namespace {

TEST(PrintableText, ControlCharactersAndDeleteAreShownAsHexAndTheRestAsItCame) {
  const std::pair<std::string, std::string> cases[] = {
      {"kvo_uio", "kvo_uio"},
      {"kvo\x1b[2J\r", "kvo\\x1B[2J\\x0D"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\t\n\x1f", "\\x09\\x0A\\x1F"},
      {"del\x7f", "del\\x7F"},
      {" ~", " ~"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // bytes above 0x7F are not control characters
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(printable(text), shown) << text;
  }
}

}  // namespace
}  // namespace kvo::platform
