// SPDX-License-Identifier: MIT
// Terminating signals during a transfer: held while a value's protocol sequence runs.
#include "interrupts.h"

#include <csignal>

namespace kvo::app {
namespace {

// Every catchable signal whose default action ends the process (SIGXFSZ aside: it is ignored).
constexpr int INTERRUPT_SIGNALS[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                     SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR};

volatile std::sig_atomic_t held = 0;     // set from the start of the transfer on
volatile std::sig_atomic_t pending = 0;  // the signal that came while held, or 0

// The signal's default action: the process ends as if no handler had been there.
void act_now(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);  // delivered once the handler (if any) returns
}

extern "C" void on_interrupt(int signal_number) {
  if (held != 0) {
    pending = signal_number;
  } else {
    act_now(signal_number);
  }
}

}  // namespace

void install_interrupt_handlers() {
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (const int s : INTERRUPT_SIGNALS) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (const int s : INTERRUPT_SIGNALS) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    (void)sigaction(s, &action, nullptr);
  }
}

void hold_interrupts() {
  held = 1;
}

bool take_interrupt() {
  if (pending == 0) return false;
  pending = 0;
  return true;
}

void release_interrupts() {
  held = 0;
  if (const int s = pending; s != 0) {
    pending = 0;
    act_now(s);
  }
}

}  // namespace kvo::app
