// SPDX-License-Identifier: MIT
// The part model of a protocol, among those the part files define.
#include "sim/models/pin_part.h"

namespace kvo::sim {

const PinPartModel* pin_part_model(EepromProtocol protocol) {
  for (const PinPartModel* model : pin_part_models()) {
    if (model->protocol == protocol) return model;
  }
  return nullptr;
}

}  // namespace kvo::sim
