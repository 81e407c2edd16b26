// Every signal of the system, by what it means to vorak and vorak-cmd, and the names
// their messages give signals: the one list both programs put their handlers by. Header
// only, for vorak-cmd, which links nothing else of this layer.
//
// Every signal is a request to end unless the list below names it as something else:
// so a signal nobody thought of (a real-time one, one the system adds) ends the program
// the careful way, never silently.
#pragma once

#include <signal.h>

#include <string>

namespace vorak::platform {

// What a signal means to the programs, and so what they do with it.
enum class SignalKind {
  // From outside (another program, a limit of the system, a hang-up): a request to end.
  // vorak notes it and takes it at the next statement check, puts the list and the
  // terminal back and ends by the first such signal; vorak-cmd removes its temporary
  // file and ends by it. Every signal that is not named otherwise.
  request,
  // The program broke: the handler puts the terminal back (vorak-cmd removes its
  // temporary file), then the signal takes its default action.
  crash,
  // The terminal's signal keys: to vorak the break (SIGINT), halt (SIGTSTP) and echo
  // (SIGQUIT) keys of its keyboard watch; vorak-cmd catches SIGINT and SIGQUIT like a
  // request, to remove its temporary file, and lets SIGTSTP stop it.
  key,
  // Ignored on purpose: a write to a closed pipe or past the file size limit then fails
  // with an error that is reported, instead of ending the process in mid-write.
  ignored,
  // Job control and notices whose default action ends nothing (stop, continue, a child's
  // end, a resize, urgent data): left alone by this list. A handler of the terminal's
  // own (a resize, a continue) is put in place beside it.
  jobControl,
  // No program can catch them.
  uncatchable,
  // Kept by the C library for itself: the numbers below the first real-time signal it
  // hands out (SIGRTMIN, as it reports it) that no standard signal has. glibc keeps the
  // kernel's first two real-time signals (32 and 33) for its threads.
  keptByLibrary,
};

// A standard signal: its number, its name and what it means.
struct NamedSignal {
  int number;
  const char* name;
  SignalKind kind;
};

// The standard signals, one a line. A number that is not here is a real-time signal
// (SIGRTMIN to SIGRTMAX, each a request) or, below SIGRTMIN, the C library's.
inline constexpr NamedSignal namedSignals[] = {
    {SIGHUP, "SIGHUP", SignalKind::request},
    {SIGINT, "SIGINT", SignalKind::key},
    {SIGQUIT, "SIGQUIT", SignalKind::key},
    {SIGILL, "SIGILL", SignalKind::crash},
    {SIGTRAP, "SIGTRAP", SignalKind::crash},
    {SIGABRT, "SIGABRT", SignalKind::crash},
    {SIGBUS, "SIGBUS", SignalKind::crash},
    // A divide error is the lowest layer's R6003; any other SIGFPE ends as a crash.
    {SIGFPE, "SIGFPE", SignalKind::crash},
    {SIGKILL, "SIGKILL", SignalKind::uncatchable},
    {SIGUSR1, "SIGUSR1", SignalKind::request},
    {SIGSEGV, "SIGSEGV", SignalKind::crash},
    {SIGUSR2, "SIGUSR2", SignalKind::request},
    {SIGPIPE, "SIGPIPE", SignalKind::ignored},
    {SIGALRM, "SIGALRM", SignalKind::request},
    {SIGTERM, "SIGTERM", SignalKind::request},
// SIGSTKFLT and SIGPWR are Linux's alone (cmake/platform_checks.cmake).
#if VORAK_HAVE_SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT", SignalKind::request},
#endif
    {SIGCHLD, "SIGCHLD", SignalKind::jobControl},
    {SIGCONT, "SIGCONT", SignalKind::jobControl},
    {SIGSTOP, "SIGSTOP", SignalKind::uncatchable},
    {SIGTSTP, "SIGTSTP", SignalKind::key},
    {SIGTTIN, "SIGTTIN", SignalKind::jobControl},
    {SIGTTOU, "SIGTTOU", SignalKind::jobControl},
    {SIGURG, "SIGURG", SignalKind::jobControl},
    {SIGXCPU, "SIGXCPU", SignalKind::request},
    {SIGXFSZ, "SIGXFSZ", SignalKind::ignored},
    {SIGVTALRM, "SIGVTALRM", SignalKind::request},
    {SIGPROF, "SIGPROF", SignalKind::request},
    {SIGWINCH, "SIGWINCH", SignalKind::jobControl},
    {SIGIO, "SIGIO", SignalKind::request},
#if VORAK_HAVE_SIGPWR
    {SIGPWR, "SIGPWR", SignalKind::request},
#endif
    {SIGSYS, "SIGSYS", SignalKind::crash},
};

// One past the highest signal number: SIGRTMAX lies below it (NSIG - 1 on Linux).
inline constexpr int signalLimit = NSIG;

// The standard signal of that number, or nullptr.
inline const NamedSignal* namedSignal(int signal) {
  for (const auto& named : namedSignals) {
    if (named.number == signal) return &named;
  }
  return nullptr;
}

// Whether `signal` is one of the real-time signals the C library hands out (a system
// without them, such as macOS, has none).
inline bool realTimeSignal([[maybe_unused]] int signal) {
#if VORAK_HAVE_SIGRTMIN
  return signal >= SIGRTMIN && signal <= SIGRTMAX;
#else
  return false;
#endif
}

// What `signal` (1 to signalLimit - 1) means to the programs.
inline SignalKind kindOf(int signal) {
  if (const NamedSignal* named = namedSignal(signal)) return named->kind;
  if (realTimeSignal(signal)) return SignalKind::request;
  return SignalKind::keptByLibrary;
}

// The signal's name for a message: "SIGTERM", "SIGRTMIN+3", or "signal 70" for a
// number no name fits.
inline std::string signalName(int signal) {
  if (const NamedSignal* named = namedSignal(signal)) return named->name;
#if VORAK_HAVE_SIGRTMIN
  if (signal == SIGRTMIN) return "SIGRTMIN";
  if (realTimeSignal(signal)) return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
#endif
  return "signal " + std::to_string(signal);
}

// Calls `each` with every signal number of the system that means `kind`.
template <typename Each>
void forEachSignal(SignalKind kind, Each each) {
  for (int signal = 1; signal < signalLimit; ++signal) {
    if (kindOf(signal) == kind) each(signal);
  }
}

}  // namespace vorak::platform
