// The POSIX layer's signals: the lowest layer's takeover of the process-wide signals
// (the divide error, the ends asked for from outside, the broken program's signals, what
// was ignored and what is given back), and the keyboard watch of the break, halt and
// echo keys.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "platform/posix_os.h"

namespace vorak {
namespace {

// A real integer divide by zero, made by the processor, out of the compiler's sight.
void divideByZero() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx",
               "edx", "cc");
#endif
}

TEST(LowestLayer, IntegerDivideByZeroIsR6003WithStatus255) {
#if !defined(__x86_64__) && !defined(__i386__)
  GTEST_SKIP() << "no divide instruction that traps is known here";
#endif
  EXPECT_EXIT(
      {
        platform::posixOs().takeOverProcessSignals();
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
        platform::posixOs().takeOverProcessSignals();
        raise(SIGFPE);
      },
      ::testing::KilledBySignal(SIGFPE), "");
}

// The signals by which another program asks for the end: each is noted as an end
// request (ending a pause like a pending break), and the process goes on to take it.
TEST(LowestLayer, EndsAskedFromOutsideAreNotedAsRequests) {
  for (const int number : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                           SIGXCPU, SIGIO,
#if VORAK_HAVE_SIGPWR
                           SIGPWR,
#endif
       }) {
    EXPECT_EXIT(
        {
          auto& system = platform::posixOs();
          system.takeOverProcessSignals();
          raise(number);
          const bool noted = platform::requestMayBePending() && system.requestPending() &&
                             system.breakPending() && !system.takeBreakRequest();
          const int taken = system.takeEndRequest();
          _exit(noted && taken == number && system.takeEndRequest() == 0 &&
                        !system.requestPending()
                    ? 3
                    : 4);
        },
        ::testing::ExitedWithCode(3), "")
        << strsignal(number);
  }
  // Taken, the request ends the process by the same signal.
  EXPECT_EXIT(
      {
        platform::posixOs().takeOverProcessSignals();
        raise(SIGTERM);
        platform::posixOs().exitBySignal(platform::posixOs().takeEndRequest());
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST(LowestLayer, AbortStillEndsByItsSignal) {
  for (const int number : {SIGABRT}) {
    EXPECT_EXIT(
        {
          platform::posixOs().takeOverProcessSignals();
          raise(number);
          _exit(0);
        },
        ::testing::KilledBySignal(number), "")
        << strsignal(number);
  }
  EXPECT_EXIT(
      {
        platform::posixOs().takeOverProcessSignals();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "terminate called");
}

TEST(LowestLayer, SignalsIgnoredAtStartStayIgnored) {
  for (const int number : {SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          signal(number, SIG_IGN);
          platform::posixOs().takeOverProcessSignals();
          raise(number);
          _exit(7);
        },
        ::testing::ExitedWithCode(7), "")
        << strsignal(number);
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
  auto& system = platform::posixOs();
  system.takeOverProcessSignals();
  for (const int number : numbers) EXPECT_NE(handlerOf(number), markerHandler) << strsignal(number);
  EXPECT_EQ(handlerOf(SIGXFSZ), SIG_IGN);
  EXPECT_EQ(handlerOf(SIGPIPE), SIG_IGN);
  EXPECT_NE(std::get_terminate(), terminateBefore);
  system.giveBackProcessSignals();
  for (const int number : numbers) EXPECT_EQ(handlerOf(number), markerHandler) << strsignal(number);
  EXPECT_EQ(std::get_terminate(), terminateBefore);
  for (int i = 0; i < 6; ++i) sigaction(numbers[i], &saved[i], nullptr);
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
    system.removeKeyboardWatch();
    while (system.takeBreakRequest() || system.takeHaltRequest() || system.takeEchoRequest()) {
    }
    for (int i = 0; i < 3; ++i) sigaction(keys[i], &saved[i], nullptr);
  }

  const int keys[3] = {SIGINT, SIGTSTP, SIGQUIT};
  struct sigaction saved[3];
  platform::Os& system = platform::posixOs();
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
  system.installKeyboardWatch();
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.key));
    EXPECT_FALSE(system.requestPending());
    raise(c.key);
    raise(c.key);  // two presses before the check count as one
    EXPECT_TRUE(system.requestPending());
    EXPECT_EQ(system.breakPending(), c.breaks);
    EXPECT_EQ(system.takeBreakRequest(), c.breaks);
    EXPECT_EQ(system.takeHaltRequest(), c.halts);
    EXPECT_EQ(system.takeEchoRequest(), c.echoes);
    EXPECT_FALSE(system.requestPending());
    EXPECT_FALSE(system.takeBreakRequest() || system.takeHaltRequest() || system.takeEchoRequest());
  }
}

TEST_F(KeyboardWatch, TakingOneRequestKeepsTheOthersPending) {
  system.installKeyboardWatch();
  raise(SIGINT);
  raise(SIGQUIT);
  EXPECT_TRUE(system.takeBreakRequest());
  EXPECT_TRUE(system.requestPending());
  EXPECT_FALSE(system.breakPending());
  EXPECT_TRUE(system.takeEchoRequest());
  EXPECT_FALSE(system.requestPending());
}

TEST_F(KeyboardWatch, RemovingGivesBackTheHandlersThatWereThere) {
  system.installKeyboardWatch();
  system.installKeyboardWatch();  // a second install keeps the first one's saved handlers
  for (const int key : keys) EXPECT_NE(handlerOf(key), markerHandler) << strsignal(key);
  system.removeKeyboardWatch();
  for (const int key : keys) EXPECT_EQ(handlerOf(key), markerHandler) << strsignal(key);
}

TEST_F(KeyboardWatch, AKeyIgnoredAtStartStaysIgnored) {
  signal(SIGQUIT, SIG_IGN);
  system.installKeyboardWatch();
  EXPECT_EQ(handlerOf(SIGQUIT), SIG_IGN);
  raise(SIGQUIT);
  EXPECT_FALSE(system.requestPending());
  system.removeKeyboardWatch();
  EXPECT_EQ(handlerOf(SIGQUIT), SIG_IGN);
}

}  // namespace
}  // namespace vorak
