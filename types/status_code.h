// SPDX-License-Identifier: MIT
// Result codes shared by every library operation and service message.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvo {

using StatusCode = std::uint32_t;

inline constexpr StatusCode STATUS_SUCCESS = 0x200;        // the operation was carried out
inline constexpr StatusCode STATUS_FAILED = 0x201;         // generic failure (a protocol gave up)
inline constexpr StatusCode STATUS_NULL_ARGUMENT = 0x202;  // a needed pointer argument is null
inline constexpr StatusCode STATUS_UNSUPPORTED = 0x203;    // not available for this message or chip
inline constexpr StatusCode STATUS_NO_SERVICE = 0x204;     // no service driver could be opened
inline constexpr StatusCode STATUS_CONFIG_FAILED = 0x205;  // a PCI configuration access failed
inline constexpr StatusCode STATUS_NO_DEVICE = 0x206;      // handle not open or no such device
inline constexpr StatusCode STATUS_VERSION_MISMATCH = 0x207;  // service is not version 5.2.0
inline constexpr StatusCode STATUS_BAD_OFFSET = 0x208;        // offset misaligned or out of range
inline constexpr StatusCode STATUS_BAD_VALUE = 0x209;    // argument value or device state refused
inline constexpr StatusCode STATUS_BAD_SIZE = 0x20A;     // byte count not a multiple of the width
inline constexpr StatusCode STATUS_BAD_ADDRESS = 0x20B;  // address misaligned or not mapped
inline constexpr StatusCode STATUS_BAD_ACCESS_TYPE = 0x20C;  // access width code other than 0, 1, 2
inline constexpr StatusCode STATUS_BAD_INDEX = 0x20D;        // BAR index beyond the header type
inline constexpr StatusCode STATUS_MAP_FAILED = 0x213;       // register window could not be set up

// The name of a status code ("STATUS_SUCCESS"), or "" for an unassigned value.
[[nodiscard]] std::string_view status_name(StatusCode code);

}  // namespace kvo
