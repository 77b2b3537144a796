// SPDX-License-Identifier: MIT
// Signals held during a transfer: what the process does with one at the end of the run. Each
// case runs in a child process, since a signal's default action ends the process.
#include "interrupts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

namespace kvo::app {
namespace {

enum class Before { default_action, ignored };  // the disposition the process was started with
enum class Then { left_pending, taken };        // what the transfer did with the signal

// The run of main in small: handlers installed, a transfer that holds signals, the signal
// arriving while held, then the end of the run. Exits 0 when the process survives it, 1 when
// take_interrupt() did not give what `taken_expected` says.
[[noreturn]] void run_with_signal(int signal_number, Before before, Then then,
                                  bool taken_expected) {
  if (before == Before::ignored) std::signal(signal_number, SIG_IGN);
  install_interrupt_handlers();
  hold_interrupts();
  (void)std::raise(signal_number);
  if (then == Then::taken && take_interrupt() != taken_expected) _exit(1);
  release_interrupts();
  _exit(0);
}

TEST(Interrupts, APendingSignalEndsTheProcessAtTheEndOfTheRunAndAnIgnoredOneNever) {
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(s);
    // Left pending after the transfer's last check: the default action comes at the end.
    EXPECT_EXIT(run_with_signal(s, Before::default_action, Then::left_pending, false),
                ::testing::KilledBySignal(s), "");
    // Taken by the transfer: the transfer stopped and said so; the run ends with its code.
    EXPECT_EXIT(run_with_signal(s, Before::default_action, Then::taken, true),
                ::testing::ExitedWithCode(0), "");
    // Ignored when the process started (nohup, trap '' HUP, a job started with &): the
    // signal never reaches the transfer, nor ends the process.
    EXPECT_EXIT(run_with_signal(s, Before::ignored, Then::taken, false),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run_with_signal(s, Before::ignored, Then::left_pending, false),
                ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace kvo::app
