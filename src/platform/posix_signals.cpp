// The keyboard watch and the requests (requests.h) and the process's signals
// (process_signals.h) of the system's layer.
//
// The terminal's three signal keys stand in for the keys the watch notes: the interrupt
// key (SIGINT) is the break, the suspend key (SIGTSTP) the halt, the quit key (SIGQUIT)
// the printer echo switch. The handlers only set flags; the run acts on them before its
// next statement. Every other signal is handled as signal_list.h says: those that ask a
// program to end from outside are noted the same way, as end requests, and the first one
// fixes the signal the process ends by; the handlers of a broken program's signals put
// the terminal back and let the signal end the process as it would have.
#include <unistd.h>

#include <array>
#include <csignal>
#include <exception>
#include <string_view>

#include "platform/end_by_signal.h"
#include "platform/process_signals.h"
#include "platform/requests.h"
#include "platform/signal_list.h"
#include "platform/terminal_give_back.h"

namespace vorak::platform {

namespace {

// The requests of the system: a handler notes a request in the flags below and sets the
// statement check's flag, which the layer clears again once nothing waits.
class SystemRequests final : public Requests {
 public:
  constexpr SystemRequests() : Requests(true) {}

  void installKeyboardWatch() override;
  void removeKeyboardWatch() override;
  bool requestPending() override;
  bool takeBreakRequest() override;
  bool takeHaltRequest() override;
  bool takeEchoRequest() override;
  bool breakPending() override;
  int takeEndRequest() override;

  // Sets the statement check's flag, or clears it (`waiting` false). Async-signal-safe.
  void noteMayBePending(bool waiting) { mayBePending_ = waiting ? 1 : 0; }
};

class SystemProcessSignals final : public ProcessSignals {
 public:
  void takeOverProcessSignals() override;
  void giveBackProcessSignals() override;
  void holdSignalsUntilExit() override;
};

constinit SystemRequests systemRequestsLayer;
constinit SystemProcessSignals systemProcessSignalsLayer;

// Requests noted by the keyboard watch, and one flag that is set whenever any of them is.
volatile std::sig_atomic_t breakRequested = 0;
volatile std::sig_atomic_t haltRequested = 0;
volatile std::sig_atomic_t echoRequested = 0;
volatile std::sig_atomic_t requestPendingFlag = 0;
// The signal of the first end request from outside, 0 before there is one. It is never
// changed after that: later requests change nothing of how the process ends.
volatile std::sig_atomic_t endRequested = 0;
// Whether the run has taken that request (its end is under way).
volatile std::sig_atomic_t endRequestTaken = 0;

// A signal whose disposition was takenOver, with the disposition it had before.
struct SavedSignal {
  int signal;
  struct sigaction before;
  bool takenOver;
};

// The keys of the keyboard watch, and whether it is in place.
std::array<SavedSignal, 3> watchedKeys{
    {{SIGINT, {}, false}, {SIGTSTP, {}, false}, {SIGQUIT, {}, false}}};
bool watchInPlace = false;

// The dispositions before the takeover of every signal signal_list.h has handled here
// (the requests, a broken program's signals, the two ignored ones), by number; the
// terminate handler before ours; and whether they are taken over.
std::array<SavedSignal, signalLimit> processSignals{};
std::terminate_handler terminateBefore = nullptr;
bool processSignalsTakenOver = false;

// A stack of its own for the handlers, so that a program that broke by running out of
// stack still gets the terminal put back; and the alternate stack that was there before.
alignas(16) char handlerStack[64 * 1024];
stack_t stackBefore{};
bool stackInstalled = false;

// The lowest layer's report of a divide error, as a line end, the code line and the
// text line.
constexpr std::string_view divideErrorReport =
    "\r\nrun-time error R6003\r\n- integer divide by 0\r\n";

// Notes a key of the watch; nothing else happens at signal time.
extern "C" void noteKey(int signal) {
  if (signal == SIGINT) breakRequested = 1;
  if (signal == SIGTSTP) haltRequested = 1;
  if (signal == SIGQUIT) echoRequested = 1;
  requestPendingFlag = 1;
  systemRequestsLayer.noteMayBePending(true);
}

// Notes an end request from outside. The first one noted is the one the program ends
// by; any later one changes nothing.
extern "C" void noteEndRequest(int signal) {
  if (endRequested != 0) return;
  endRequested = signal;
  requestPendingFlag = 1;
  systemRequestsLayer.noteMayBePending(true);
}

// Whether an end request waits for the run to take it.
bool endRequestWaiting() { return endRequested != 0 && endRequestTaken == 0; }

// SIGABRT and the signals of a broken program: the terminal is put back, then the
// signal ends the process by its default action (with a core dump where that is
// enabled), so that whoever waits for it sees the real cause.
extern "C" void endInEmergency(int signal) {
  giveBackTerminalInEmergency();
  endBySignal(signal);
}

// SIGFPE: an integer divide by zero is the lowest layer's R6003 and ends with status
// 255; any other arithmetic fault, or a SIGFPE sent by another program, ends the process
// by its signal.
extern "C" void divideError(int signal, siginfo_t* info, void*) {
  giveBackTerminalInEmergency();
  if (info != nullptr && info->si_code == FPE_INTDIV) {
    std::size_t done = 0;
    while (done < divideErrorReport.size()) {
      const ssize_t written =
          ::write(STDERR_FILENO, divideErrorReport.data() + done, divideErrorReport.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    ::_exit(255);
  }
  endBySignal(signal);
}

// An exception that nobody caught: the terminal is put back before the usual report
// and abort.
[[noreturn]] void terminateInEmergency() {
  giveBackTerminalInEmergency();
  if (terminateBefore != nullptr) terminateBefore();
  std::abort();
}

// Puts `handler` in place for `saved.signal`, keeping what was there. A signal that was
// ignored when the program started stays ignored (as under nohup, or for a job started
// in the background), unless `evenIfIgnored`.
void takeOver(SavedSignal& saved, const struct sigaction& handler, bool evenIfIgnored) {
  if (saved.takenOver) return;
  if (::sigaction(saved.signal, nullptr, &saved.before) != 0) return;
  if (saved.before.sa_handler == SIG_IGN && !evenIfIgnored) return;
  saved.takenOver = ::sigaction(saved.signal, &handler, nullptr) == 0;
}

// Gives back what `takeOver` took over.
void giveBack(SavedSignal& saved) {
  if (!saved.takenOver) return;
  ::sigaction(saved.signal, &saved.before, nullptr);
  saved.takenOver = false;
}

// Clears the "something pending" flags unless a request is still waiting. The flags are
// cleared before the requests are looked at, so that a key noted in between is kept.
void refreshPending() {
  requestPendingFlag = 0;
  systemRequestsLayer.noteMayBePending(false);
  if (breakRequested != 0 || haltRequested != 0 || echoRequested != 0 || endRequestWaiting()) {
    requestPendingFlag = 1;
    systemRequestsLayer.noteMayBePending(true);
  }
}

// Takes `flag`; true when it was set.
bool take(volatile std::sig_atomic_t& flag) {
  if (flag == 0) return false;
  flag = 0;
  refreshPending();
  return true;
}

}  // namespace

template <>
constinit Requests* InForce<Requests>::slot = &systemRequestsLayer;
template <>
constinit ProcessSignals* InForce<ProcessSignals>::slot = &systemProcessSignalsLayer;

Requests& systemRequests() { return systemRequestsLayer; }

ProcessSignals& systemProcessSignals() { return systemProcessSignalsLayer; }

void SystemRequests::installKeyboardWatch() {
  if (watchInPlace) return;
  struct sigaction watch {};
  watch.sa_handler = noteKey;
  sigemptyset(&watch.sa_mask);
  // No SA_RESTART: a wait for a key or the clock must end when a key is noted.
  watch.sa_flags = 0;
  for (auto& key : watchedKeys) takeOver(key, watch, false);
  watchInPlace = true;
}

void SystemRequests::removeKeyboardWatch() {
  if (!watchInPlace) return;
  for (auto& key : watchedKeys) giveBack(key);
  watchInPlace = false;
}

bool SystemRequests::requestPending() { return requestPendingFlag != 0; }

bool SystemRequests::takeBreakRequest() { return take(breakRequested); }

bool SystemRequests::takeHaltRequest() { return take(haltRequested); }

bool SystemRequests::takeEchoRequest() { return take(echoRequested); }

bool SystemRequests::breakPending() { return breakRequested != 0 || endRequestWaiting(); }

int SystemRequests::takeEndRequest() {
  if (!endRequestWaiting()) return 0;
  endRequestTaken = 1;
  refreshPending();
  return endRequested;
}

void SystemProcessSignals::takeOverProcessSignals() {
  if (processSignalsTakenOver) return;
  stack_t own{};
  own.ss_sp = handlerStack;
  own.ss_size = sizeof handlerStack;
  stackInstalled = sigaltstack(&own, &stackBefore) == 0;
  struct sigaction emergency {};
  emergency.sa_handler = endInEmergency;
  // Nothing else runs while the terminal is being put back.
  sigfillset(&emergency.sa_mask);
  emergency.sa_flags = SA_ONSTACK;
  struct sigaction divide {};
  divide.sa_sigaction = divideError;
  divide.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&divide.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction request {};
  request.sa_handler = noteEndRequest;
  // One request at a time, so that the first is the one noted.
  sigfillset(&request.sa_mask);
  // No SA_RESTART: a wait for a key, the clock or room on standard output must end
  // when a request is noted.
  request.sa_flags = 0;
  for (int signal = 1; signal < signalLimit; ++signal) {
    SavedSignal& saved = processSignals[static_cast<std::size_t>(signal)];
    saved = {signal, {}, false};
    switch (kindOf(signal)) {
      case SignalKind::request:
        // One that was ignored at start (nohup, say) stays ignored.
        takeOver(saved, request, false);
        break;
      case SignalKind::ignored:
        // A write past the file size limit fails with EFBIG, and one to a closed pipe
        // with EPIPE; both are then reported like any failed write.
        takeOver(saved, ignore, true);
        break;
      case SignalKind::crash:
        if (signal == SIGFPE) {
          takeOver(saved, divide, true);
        } else if (signal == SIGABRT) {
          // abort() ends the process even where SIGABRT is ignored.
          takeOver(saved, emergency, true);
        } else {
          // Ignored at start, a signal stays ignored; for the signals of a broken
          // program that only holds for those sent by another program, as a real fault
          // ends the process all the same.
          takeOver(saved, emergency, false);
        }
        break;
      case SignalKind::key:  // the keyboard watch's
      case SignalKind::jobControl:
      case SignalKind::uncatchable:
      case SignalKind::keptByLibrary:
        break;
    }
  }
  terminateBefore = std::set_terminate(terminateInEmergency);
  processSignalsTakenOver = true;
}

void SystemProcessSignals::giveBackProcessSignals() {
  if (!processSignalsTakenOver) return;
  std::set_terminate(terminateBefore);
  terminateBefore = nullptr;
  for (auto& saved : processSignals) giveBack(saved);
  if (stackInstalled) sigaltstack(&stackBefore, nullptr);
  stackInstalled = false;
  processSignalsTakenOver = false;
}

void SystemProcessSignals::holdSignalsUntilExit() {
  sigset_t every;
  sigfillset(&every);
  sigprocmask(SIG_BLOCK, &every, nullptr);
}

}  // namespace vorak::platform
