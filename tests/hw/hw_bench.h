// SPDX-License-Identifier: MIT
// Test fixture of the hardware layer: a simulated machine behind a recording decorator.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace kvo::test {

// What the decorator remembers and may change: the accesses in the trace format (reads
// without their values, so that fixtures name what was touched), an ACPI table to offer,
// and dwords that 4-byte physical reads see instead of the machine's (for values a
// machine file cannot describe).
struct Recording {
  std::vector<std::string> accesses;
  std::optional<std::vector<std::uint8_t>> offered_mcfg;
  std::map<std::uint64_t, std::uint32_t> patched_dwords;
};

// Builds the machine from machine-file text and makes it, recorded, the current platform;
// the destructor drops the platform and the ECAM window base.
class HwBench {
 public:
  explicit HwBench(const std::string& machine_text);
  ~HwBench();
  HwBench(const HwBench&) = delete;
  HwBench& operator=(const HwBench&) = delete;

  // The accesses since the last call (or since the bench was built), then forgets them.
  [[nodiscard]] std::vector<std::string> take_accesses();
  // Only the writes and waits among them.
  [[nodiscard]] std::vector<std::string> take_writes();
  void offer_mcfg(std::vector<std::uint8_t> table) { recording_.offered_mcfg = std::move(table); }
  void patch_dword(std::uint64_t address, std::uint32_t value) {
    recording_.patched_dwords[address] = value;
  }

 private:
  Recording recording_;
};

}  // namespace kvo::test
