// SPDX-License-Identifier: MIT
// Memory held back at start so that running out of memory is said, not an abort.
#pragma once

namespace kvo::app {

// Sets a block aside and installs the allocation-failure handler: the first allocation that
// fails releases the block and throws std::bad_alloc, so that the exception itself, the
// unwinding and the "ERROR: Out of memory" line have room. When no block is left (or none could
// be set aside), the handler prints that line and ends the process with the transfer-failure
// code. False, after that line, when the block cannot be set aside at all. `json`: the run's
// standard output is its JSON result, so that line goes to standard error and the result
// object, saying the same, to standard output.
[[nodiscard]] bool hold_memory_reserve(bool json);

// The out-of-memory error and halt lines, with no allocation: on standard output, or under a
// JSON result on standard error with the result object on standard output.
void write_out_of_memory();

}  // namespace kvo::app
