// SPDX-License-Identifier: MIT
// Names of the status codes.
#include "status_code.h"

namespace kvo {

// Maps a code to its constant's spelling through string literals, so the returned view stays valid
// for the whole run and nothing is allocated. StatusCode is a plain integer alias, not an enum, so
// compilers cannot flag a missing case: a new constant needs its own case here.
std::string_view status_name(StatusCode code) {
  switch (code) {
    case STATUS_SUCCESS:
      return "STATUS_SUCCESS";
    case STATUS_FAILED:
      return "STATUS_FAILED";
    case STATUS_NULL_ARGUMENT:
      return "STATUS_NULL_ARGUMENT";
    case STATUS_UNSUPPORTED:
      return "STATUS_UNSUPPORTED";
    case STATUS_NO_SERVICE:
      return "STATUS_NO_SERVICE";
    case STATUS_CONFIG_FAILED:
      return "STATUS_CONFIG_FAILED";
    case STATUS_NO_DEVICE:
      return "STATUS_NO_DEVICE";
    case STATUS_VERSION_MISMATCH:
      return "STATUS_VERSION_MISMATCH";
    case STATUS_BAD_OFFSET:
      return "STATUS_BAD_OFFSET";
    case STATUS_BAD_VALUE:
      return "STATUS_BAD_VALUE";
    case STATUS_BAD_SIZE:
      return "STATUS_BAD_SIZE";
    case STATUS_BAD_ADDRESS:
      return "STATUS_BAD_ADDRESS";
    case STATUS_BAD_ACCESS_TYPE:
      return "STATUS_BAD_ACCESS_TYPE";
    case STATUS_BAD_INDEX:
      return "STATUS_BAD_INDEX";
    case STATUS_MAP_FAILED:
      return "STATUS_MAP_FAILED";
    // Catches gaps in the numbering too: 0x20E to 0x212 lie between STATUS_BAD_INDEX and
    // STATUS_MAP_FAILED and give an empty view.
    default:
      return "";
  }
}

}  // namespace kvo
