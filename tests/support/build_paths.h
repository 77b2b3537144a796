// SPDX-License-Identifier: MIT
// Where the tests find the built program and the source tree. Every test source sees this
// header first, so KVOEEP_BINARY and KVO_SOURCE_DIR name these calls.
#pragma once

namespace kvo::test {

// The built kvoeep: $KVOEEP_TEST_BINARY when set (a copy of the build elsewhere), else where
// CMake built it.
const char* kvoeep_binary();
// The source tree: $KVOEEP_TEST_SOURCE_DIR when set, else the one CMake configured.
const char* source_dir();

}  // namespace kvo::test
