// The end of a process by a signal, for vorak (its handlers and its end when a request
// from outside asked for it) and for vorak-cmd, which links nothing else of this layer.
#pragma once

#include <signal.h>
#include <unistd.h>

namespace vorak::platform {

// Ends the process by `signal` with its default action, as if it had never been caught,
// whether or not it is held back now. Every other signal is held back first, so that
// none that comes meanwhile ends the process by another cause. Safe in a signal handler.
[[noreturn]] inline void endBySignal(int signal) {
  sigset_t others;
  sigfillset(&others);
  sigdelset(&others, signal);
  ::sigprocmask(SIG_BLOCK, &others, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Not reached for the signals this is used for: their default action ends the process.
  // Should the system not end it, the status still says which signal, as a shell would.
  ::_exit(128 + signal);
}

}  // namespace vorak::platform
