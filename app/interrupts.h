// SIGINT, SIGTERM and SIGHUP during a transfer: held while a value's protocol sequence runs.
#pragma once

namespace kvo::app {

// Installs the handlers (main, once). Until hold_interrupts() a signal ends the process at
// once, as it would without them: nothing has been written then. A signal the process was
// started with ignored stays ignored.
void install_interrupt_handlers();

// A transfer begins: from now on a signal only marks the run interrupted.
void hold_interrupts();

// Between values: true, once, when a signal arrived while held; the transfer stops there.
[[nodiscard]] bool take_interrupt();

// The run is over (main, last): a signal that came while held and was not taken by a
// transfer ends the process now, by the signal's own default action.
void release_interrupts();

}  // namespace kvo::app
