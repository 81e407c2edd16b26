// The POSIX layer's signals: the lowest layer's takeover of the process-wide signals
// (the divide error, the ends asked for from outside, the broken program's signals, what
// was ignored and what is given back), and the keyboard watch of the break, halt and
// echo keys.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_signals.h"
#include "platform/requests.h"
#include "platform/signal_list.h"

namespace vorak {
namespace {

// A real integer divide by zero, made by the processor, out of the compiler's sight.
void divideByZero() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::
                   : "eax", "ecx", "edx", "cc");
#endif
}

TEST(LowestLayer, IntegerDivideByZeroIsR6003WithStatus255) {
#if !defined(__x86_64__) && !defined(__i386__)
  GTEST_SKIP() << "no divide instruction that traps is known here";
#endif
  EXPECT_EXIT(
      {
        platform::systemProcessSignals().takeOverProcessSignals();
        divideByZero();
      },
      ::testing::ExitedWithCode(255), "^\r\nrun-time error R6003\r\n- integer divide by 0\r\n$");
  // Without the takeover the processor's fault ends the process by its signal.
  EXPECT_EXIT(
      {
        signal(SIGFPE, SIG_DFL);  // a sanitizer may have put a handler of its own
        divideByZero();
      },
      ::testing::KilledBySignal(SIGFPE), "");
  // A SIGFPE sent by another program is no divide error.
  EXPECT_EXIT(
      {
        platform::systemProcessSignals().takeOverProcessSignals();
        raise(SIGFPE);
      },
      ::testing::KilledBySignal(SIGFPE), "");
}

// The signals by which another program asks for the end, the real-time ones included:
// each is noted as an end request (ending a pause like a pending break), and the process
// goes on to take it.
TEST(LowestLayer, EndsAskedFromOutsideAreNotedAsRequests) {
  std::vector<int> requests;
  platform::forEachSignal(platform::SignalKind::request,
                          [&](int number) { requests.push_back(number); });
  for (const int number : {
         SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#if VORAK_HAVE_SIGPWR
             SIGPWR,
#endif
             SIGRTMIN, SIGRTMIN + 3, SIGRTMAX
       }) {
    EXPECT_NE(std::find(requests.begin(), requests.end(), number), requests.end())
        << platform::signalName(number);
  }
  for (const int number : requests) {
    EXPECT_EXIT(
        {
          platform::systemProcessSignals().takeOverProcessSignals();
          raise(number);
          const bool noted = platform::requestMayBePending() &&
                             platform::systemRequests().requestPending() &&
                             platform::systemRequests().breakPending() &&
                             !platform::systemRequests().takeBreakRequest();
          const int taken = platform::systemRequests().takeEndRequest();
          _exit(noted && taken == number && platform::systemRequests().takeEndRequest() == 0 &&
                        !platform::systemRequests().requestPending()
                    ? 3
                    : 4);
        },
        ::testing::ExitedWithCode(3), "")
        << platform::signalName(number);
  }
  // Taken, the request ends the process by the same signal.
  EXPECT_EXIT(
      {
        platform::systemProcessSignals().takeOverProcessSignals();
        raise(SIGTERM);
        platform::systemProcess().exitBySignal(platform::systemRequests().takeEndRequest());
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST(LowestLayer, AbortStillEndsByItsSignal) {
  for (const int number : {SIGABRT}) {
    EXPECT_EXIT(
        {
          platform::systemProcessSignals().takeOverProcessSignals();
          raise(number);
          _exit(0);
        },
        ::testing::KilledBySignal(number), "")
        << strsignal(number);
  }
  EXPECT_EXIT(
      {
        platform::systemProcessSignals().takeOverProcessSignals();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "terminate called");
}

// The first end request fixes the signal the process ends by: later ones, before it is
// taken or while the end runs, change nothing, and once the end holds every signal none
// ends the process by another cause.
TEST(LowestLayer, TheFirstEndRequestFixesTheSignalTheProcessEndsBy) {
  EXPECT_EXIT(
      {
        platform::systemProcessSignals().takeOverProcessSignals();
        raise(SIGTERM);
        raise(SIGHUP);
        raise(SIGRTMIN);
        const int taken = platform::systemRequests().takeEndRequest();
        raise(SIGUSR1);
        raise(SIGHUP);
        const bool nothingNew = platform::systemRequests().takeEndRequest() == 0 &&
                                !platform::systemRequests().requestPending() &&
                                !platform::systemRequests().breakPending();
        if (taken != SIGTERM || !nothingNew) _exit(4);
        platform::systemProcessSignals().holdSignalsUntilExit();
        platform::systemProcessSignals().giveBackProcessSignals();
        // Given back, SIGHUP would end the process now; held, it waits in vain.
        raise(SIGHUP);
        raise(SIGINT);
        platform::systemProcess().exitBySignal(taken);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST(LowestLayer, SignalsIgnoredAtStartStayIgnored) {
  for (const int number : {SIGTERM, SIGHUP, SIGRTMIN + 1}) {
    EXPECT_EXIT(
        {
          signal(number, SIG_IGN);
          platform::systemProcessSignals().takeOverProcessSignals();
          raise(number);
          _exit(7);
        },
        ::testing::ExitedWithCode(7), "")
        << platform::signalName(number);
  }
}

extern "C" void markerHandler(int) {}

// The handler of `number` now.
void (*handlerOf(int number))(int) {
  struct sigaction now {};
  sigaction(number, nullptr, &now);
  return now.sa_handler;
}

TEST(LowestLayer, GivesBackEveryDispositionAndTheTerminateHandler) {
  const int numbers[] = {SIGFPE, SIGTERM, SIGHUP, SIGABRT, SIGXFSZ, SIGPIPE};
  struct sigaction saved[6];
  for (int i = 0; i < 6; ++i) {
    struct sigaction marker {};
    marker.sa_handler = markerHandler;
    sigaction(numbers[i], &marker, &saved[i]);
  }
  const std::terminate_handler terminateBefore = std::get_terminate();
  platform::systemProcessSignals().takeOverProcessSignals();
  for (const int number : numbers) EXPECT_NE(handlerOf(number), markerHandler) << strsignal(number);
  EXPECT_EQ(handlerOf(SIGXFSZ), SIG_IGN);
  EXPECT_EQ(handlerOf(SIGPIPE), SIG_IGN);
  EXPECT_NE(std::get_terminate(), terminateBefore);
  platform::systemProcessSignals().giveBackProcessSignals();
  for (const int number : numbers) EXPECT_EQ(handlerOf(number), markerHandler) << strsignal(number);
  EXPECT_EQ(std::get_terminate(), terminateBefore);
  for (int i = 0; i < 6; ++i) sigaction(numbers[i], &saved[i], nullptr);
}

// ---- The one list of signals ----------------------------------------------------------

using platform::SignalKind;

// Every signal of the system is a request to end but those the list names otherwise,
// each for its reason; this is that list as written in the manual.
TEST(SignalList, EverySignalIsARequestButTheWrittenExceptions) {
  const struct {
    int signal;
    SignalKind kind;
  } exceptions[] = {
      {SIGKILL, SignalKind::uncatchable}, {SIGSTOP, SignalKind::uncatchable},
      {SIGINT, SignalKind::key},          {SIGTSTP, SignalKind::key},
      {SIGQUIT, SignalKind::key},         {SIGPIPE, SignalKind::ignored},
      {SIGXFSZ, SignalKind::ignored},     {SIGCHLD, SignalKind::jobControl},
      {SIGCONT, SignalKind::jobControl},  {SIGTTIN, SignalKind::jobControl},
      {SIGTTOU, SignalKind::jobControl},  {SIGWINCH, SignalKind::jobControl},
      {SIGURG, SignalKind::jobControl},   {SIGSEGV, SignalKind::crash},
      {SIGBUS, SignalKind::crash},        {SIGILL, SignalKind::crash},
      {SIGTRAP, SignalKind::crash},       {SIGSYS, SignalKind::crash},
      {SIGABRT, SignalKind::crash},       {SIGFPE, SignalKind::crash},
  };
#ifdef __SIGRTMIN
  // The C library hands out real-time signals only from past those it keeps.
  EXPECT_GT(SIGRTMIN, __SIGRTMIN);
#endif
  EXPECT_LT(SIGRTMAX, platform::signalLimit);
  for (int signal = 1; signal < platform::signalLimit; ++signal) {
    SignalKind expected = SignalKind::request;
    for (const auto& exception : exceptions) {
      if (exception.signal == signal) expected = exception.kind;
    }
#ifdef __SIGRTMIN
    if (signal >= __SIGRTMIN && signal < SIGRTMIN) expected = SignalKind::keptByLibrary;
#endif
      // A build that knows nothing of Linux's own two (the POSIX fallbacks alone) leaves
      // their numbers alone, as numbers that no standard signal has.
#if !VORAK_HAVE_SIGSTKFLT
    if (signal == SIGSTKFLT) expected = SignalKind::keptByLibrary;
#endif
#if !VORAK_HAVE_SIGPWR
    if (signal == SIGPWR) expected = SignalKind::keptByLibrary;
#endif
    EXPECT_EQ(platform::kindOf(signal), expected) << platform::signalName(signal);
  }
}

TEST(SignalList, NamesAreTheSystemsAndTheOthersAreCounted) {
  for (const auto& named : platform::namedSignals) {
    // The C library's own abbreviation of each standard signal; it calls SIGIO by its
    // other name, SIGPOLL.
    const std::string library = std::string("SIG") + sigabbrev_np(named.number);
    EXPECT_EQ(std::string(named.name), library == "SIGPOLL" ? "SIGIO" : library);
  }
  const struct {
    int signal;
    std::string name;
  } cases[] = {
      {SIGTERM, "SIGTERM"},
      {SIGRTMIN, "SIGRTMIN"},
      {SIGRTMIN + 3, "SIGRTMIN+3"},
      {SIGRTMAX, "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN)},
      {SIGRTMIN - 1, "signal " + std::to_string(SIGRTMIN - 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::signalName(c.signal), c.name);
}

// After the takeover each signal has the disposition its kind asks for: the requests a
// handler without SA_RESTART, a broken program's signals a handler, the two ignored ones
// SIG_IGN, and the others (the keys before the watch, job control, the C library's) what
// they had.
TEST(SignalList, TheTakeoverGivesEachSignalWhatItsKindAsks) {
  EXPECT_EXIT(
      {
        // As a program starts: every signal at its default (a sanitizer has handlers).
        for (int number = 1; number < platform::signalLimit; ++number) {
          const SignalKind kind = platform::kindOf(number);
          if (kind != SignalKind::keptByLibrary && kind != SignalKind::uncatchable) {
            signal(number, SIG_DFL);
          }
        }
        platform::systemProcessSignals().takeOverProcessSignals();
        int wrong = 0;
        for (int number = 1; number < platform::signalLimit; ++number) {
          struct sigaction now {};
          sigaction(number, nullptr, &now);
          const SignalKind kind = platform::kindOf(number);
          bool right = true;
          if (kind == SignalKind::request) {
            right = now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN &&
                    (now.sa_flags & SA_RESTART) == 0;
          } else if (kind == SignalKind::crash) {
            right = now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
          } else if (kind == SignalKind::ignored) {
            right = now.sa_handler == SIG_IGN;
          } else if (kind != SignalKind::keptByLibrary) {
            right = now.sa_handler == SIG_DFL;
          }
          if (!right) {
            std::fprintf(stderr, "%s ", platform::signalName(number).c_str());
            ++wrong;
          }
        }
        _exit(wrong == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// ---- The keyboard watch ---------------------------------------------------------------

class KeyboardWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      struct sigaction marker {};
      marker.sa_handler = markerHandler;
      sigaction(keys[i], &marker, &saved[i]);
    }
  }
  void TearDown() override {
    platform::systemRequests().removeKeyboardWatch();
    while (platform::systemRequests().takeBreakRequest() ||
           platform::systemRequests().takeHaltRequest() ||
           platform::systemRequests().takeEchoRequest()) {
    }
    for (int i = 0; i < 3; ++i) sigaction(keys[i], &saved[i], nullptr);
  }

  const int keys[3] = {SIGINT, SIGTSTP, SIGQUIT};
  struct sigaction saved[3];
};

TEST_F(KeyboardWatch, EachKeyIsNotedAsItsRequest) {
  const struct {
    int key;
    bool breaks;
    bool halts;
    bool echoes;
  } cases[] = {
      {SIGINT, true, false, false},
      {SIGTSTP, false, true, false},
      {SIGQUIT, false, false, true},
  };
  platform::systemRequests().installKeyboardWatch();
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.key));
    EXPECT_FALSE(platform::systemRequests().requestPending());
    raise(c.key);
    raise(c.key);  // two presses before the check count as one
    EXPECT_TRUE(platform::systemRequests().requestPending());
    EXPECT_EQ(platform::systemRequests().breakPending(), c.breaks);
    EXPECT_EQ(platform::systemRequests().takeBreakRequest(), c.breaks);
    EXPECT_EQ(platform::systemRequests().takeHaltRequest(), c.halts);
    EXPECT_EQ(platform::systemRequests().takeEchoRequest(), c.echoes);
    EXPECT_FALSE(platform::systemRequests().requestPending());
    EXPECT_FALSE(platform::systemRequests().takeBreakRequest() ||
                 platform::systemRequests().takeHaltRequest() ||
                 platform::systemRequests().takeEchoRequest());
  }
}

TEST_F(KeyboardWatch, TakingOneRequestKeepsTheOthersPending) {
  platform::systemRequests().installKeyboardWatch();
  raise(SIGINT);
  raise(SIGQUIT);
  EXPECT_TRUE(platform::systemRequests().takeBreakRequest());
  EXPECT_TRUE(platform::systemRequests().requestPending());
  EXPECT_FALSE(platform::systemRequests().breakPending());
  EXPECT_TRUE(platform::systemRequests().takeEchoRequest());
  EXPECT_FALSE(platform::systemRequests().requestPending());
}

TEST_F(KeyboardWatch, RemovingGivesBackTheHandlersThatWereThere) {
  platform::systemRequests().installKeyboardWatch();
  platform::systemRequests()
      .installKeyboardWatch();  // a second install keeps the first one's saved handlers
  for (const int key : keys) EXPECT_NE(handlerOf(key), markerHandler) << strsignal(key);
  platform::systemRequests().removeKeyboardWatch();
  for (const int key : keys) EXPECT_EQ(handlerOf(key), markerHandler) << strsignal(key);
}

TEST_F(KeyboardWatch, AKeyIgnoredAtStartStaysIgnored) {
  signal(SIGQUIT, SIG_IGN);
  platform::systemRequests().installKeyboardWatch();
  EXPECT_EQ(handlerOf(SIGQUIT), SIG_IGN);
  raise(SIGQUIT);
  EXPECT_FALSE(platform::systemRequests().requestPending());
  platform::systemRequests().removeKeyboardWatch();
  EXPECT_EQ(handlerOf(SIGQUIT), SIG_IGN);
}

}  // namespace
}  // namespace vorak
