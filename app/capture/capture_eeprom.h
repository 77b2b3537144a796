// SPDX-License-Identifier: MIT
// The chip model a captured KVO function gets, and its EEPROM read through the chip's protocol.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture_functions.h"
#include "console.h"

namespace kvo::app {

// The bench models a capture writes, each as its link rows name it (`bench_model`).
enum class CaptureModel { none, local_bus, switch_group, pcie_bridge, p2p_bridge };

// The machine file's name of a model ("local-bus"); "none" for none.
[[nodiscard]] const char* model_name(CaptureModel model);

struct CapturedModel {
  CaptureModel model = CaptureModel::none;
  // Model keys, written only where the chip differs from the model's default.
  std::optional<std::uint16_t> control_register;  // local-bus
  std::optional<std::uint16_t> eeprom_register;   // p2p-bridge
  std::optional<std::uint16_t> gate_register;     // p2p-bridge
  std::optional<std::uint8_t> reported_width;     // pcie-bridge
  bool flagged = false;                           // switch, pcie-bridge
  std::map<std::uint32_t, std::uint32_t> registers;
  // The EEPROM part.
  bool reachable = true;  // false: the chip's EEPROM link could not be reached; no image
  bool present = true;
  std::uint32_t size = 0;
  std::optional<unsigned> address_bits;   // local-bus
  std::optional<unsigned> address_bytes;  // pcie-bridge
  std::vector<std::uint8_t> image;        // EEPROM bytes in address order; empty: none
  // Why a KVO chip is captured as a plain function: the bench could not build its model
  // over what was captured, or the machine refused the chip. Empty otherwise.
  std::string without_model;
  // BAR 0 is captured without its address, so that the replay refuses the chip before any
  // access, as the machine did.
  bool bar0_unassigned = false;
  // Why the chip's EEPROM is not in the capture; empty when it is, or the function is no chip
  // with an EEPROM of its own.
  std::string left_out;
};

// The model of the function's chip family (none for other functions), with its EEPROM read
// as a save reads it, the chip claimed meanwhile. A chip the capture cannot read (another run
// holds it, its registers cannot be reached, a read fails, the bench cannot build its model)
// gets what the replay refuses as the machine did, and says why in `left_out`. Nothing,
// after an error line and with the exit code in `exit_code`, when a signal came (it stops the
// read between two values).
[[nodiscard]] std::optional<CapturedModel> capture_model(const CapturedFunction& function,
                                                         Console& console, int& exit_code);

}  // namespace kvo::app
