// SPDX-License-Identifier: MIT
// The machine file a capture writes: one [[device]] table per function, or a comment line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture_eeprom.h"
#include "capture_functions.h"

namespace kvo::app {

struct CapturedDevice {
  CapturedFunction function;
  CapturedModel model;
  std::string image_name;  // "images/BB-SS-F.bin" when the EEPROM image is written
};

// BAR 0 as the machine file builds it from what the capture writes of the BARs.
struct BenchBar0 {
  bool io = false;
  std::uint64_t size = 0;
};
// Nothing when the file lists no BAR. A BAR 0 the bench cannot build is listed as an
// unassigned memory BAR of `model_bar0` bytes, the one a model would add (0: of 0x10 bytes,
// and only when a later BAR is listed).
[[nodiscard]] std::optional<BenchBar0> bench_bar0(const CapturedFunction& function,
                                                  std::uint64_t model_bar0);
// The BAR 0 a model gives a function that lists none; 0 for models without BAR 0 registers.
[[nodiscard]] std::uint64_t model_bar0_size(CaptureModel model);

// The configuration bytes [first, end) the pcie table builds, when the capture writes one.
struct ConfigSpan {
  std::uint16_t first = 0;
  std::uint16_t end = 0;
};
[[nodiscard]] std::optional<ConfigSpan> bench_pcie_span(const CapturedFunction& function);

// The PCI Express Device/Port Type the function shows; nothing without the capability.
[[nodiscard]] std::optional<std::uint8_t> captured_port_type(const CapturedFunction& function);

// Moves the BARs of each function whose BARs would overlap another's (or each other) in the
// machine file into its dropped_bars, saying why, so that the file loads: the KVO chips keep
// theirs first, then the other functions in bus order. A chip that loses its BARs is
// captured as a plain function, its EEPROM left out.
void drop_overlapping_bars(std::vector<CapturedDevice>& devices);

// "images/BB-SS-F.bin" of a function.
[[nodiscard]] std::string image_name_of(const CapturedFunction& function);

// The whole machine file.
[[nodiscard]] std::string machine_file_text(const std::vector<CapturedDevice>& devices);

}  // namespace kvo::app
