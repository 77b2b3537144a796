// SPDX-License-Identifier: MIT
// What the process sets up before it opens anything: its standard descriptors and SIGPIPE.
#pragma once

namespace kvo::app {

// Puts /dev/null on each of descriptors 0, 1 and 2 that the caller left closed, so that no file
// the run opens takes their place, and ignores SIGPIPE, so that a console gone away loses text,
// never a transfer. False, after its error and halt lines, when a closed descriptor could not
// be filled (the run must not go on: its files would take the descriptor's place).
// `output_closed` tells whether standard output was one of them: its text is lost.
[[nodiscard]] bool prepare_process(bool& output_closed);

}  // namespace kvo::app
