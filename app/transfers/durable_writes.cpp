// SPDX-License-Identifier: MIT
// Making what a load wrote durable before the load says Ok.
#include "durable_writes.h"

#include "platform.h"

namespace kvo::app {

bool make_writes_durable(Console& console, const char* lead) {
  platform::Platform& machine = platform::current_platform();
  if (machine.flush()) return true;
  print(console, "%s", lead);
  for (const std::string& line : machine.warnings()) print(console, "%s\n", line.c_str());
  return false;
}

}  // namespace kvo::app
