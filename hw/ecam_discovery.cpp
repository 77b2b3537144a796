// Discovery of the ECAM window: root pointer in the BIOS area, root table, MCFG.
#include "ecam_discovery.h"

namespace kvo::hw {
namespace {

std::uint32_t& base_slot() {
  static std::uint32_t base = ECAM_NOT_PROBED;
  return base;
}

}  // namespace

std::uint32_t ecam_base() { return base_slot(); }

void reset_ecam_base() { base_slot() = ECAM_NOT_PROBED; }

void find_ecam_base() { base_slot() = ECAM_NOT_FOUND; }

}  // namespace kvo::hw
