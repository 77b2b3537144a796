// SPDX-License-Identifier: MIT
// Terminating signals during a transfer: held while a value's protocol sequence runs.
#pragma once

namespace kvo::app {

// Ignores SIGXFSZ, so that a write past the file-size limit fails with EFBIG and takes the
// path every failed write takes, and installs the handlers of every catchable signal whose
// default action ends the process (main, once). Until hold_interrupts() such a signal ends the
// process at once, as it would without them: nothing has been written then. A signal the
// process was started with ignored stays ignored.
void install_interrupt_handlers();

// A transfer begins: from now on a signal only marks the run interrupted.
void hold_interrupts();

// Between values: true, once, when a signal arrived while held; the transfer stops there.
[[nodiscard]] bool take_interrupt();

// The run is over (main, last): a signal that came while held and was not taken by a
// transfer ends the process now, by the signal's own default action.
void release_interrupts();

}  // namespace kvo::app
