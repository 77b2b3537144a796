// The machine file a capture writes: one [[device]] table per function, or a comment line.
#pragma once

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

// "images/BB-SS-F.bin" of a function.
[[nodiscard]] std::string image_name_of(const CapturedFunction& function);

// The whole machine file.
[[nodiscard]] std::string machine_file_text(const std::vector<CapturedDevice>& devices);

}  // namespace kvo::app
