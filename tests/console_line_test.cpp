// The console on terminals that are not simply there: a slow line whose output takes its
// time (the pause begins once the notice is shown, frames wait for the line and stay
// small), a terminal that another process group has (nothing drawn, modes left alone),
// and one that is resized or continued during the pause or the wait for a key. On a fake clock and
// a recording terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/keyboard.h"
#include "services/console.h"
#include "support/fake_clock_os.h"

namespace vorak {
using namespace vorak::services;
namespace {

using platform::Nanos;

constexpr Nanos second = 1'000'000'000;
// One PC timer tick, rounded up.
constexpr Nanos tick = 65'536LL * second / 1'193'182 + 1;

class ConsoleLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system.terminal = true;
    resetConsoleForTesting();
  }
  void TearDown() override { resetConsoleForTesting(); }

  // The console started as VORAK starts it, with the notice's screen drawn.
  void startWithNotice() {
    startConsole();
    setOutputRedirected(false);
    setColors(14, 1);
    clearScreen();
    for (int row = 0; row < 14; ++row) {
      printLine("           Hallo        dit is VORAK.EXE voor REVODER");
    }
  }

  testing::FakeClockOs system;
};

TEST_F(ConsoleLineTest, ThePauseBeginsOnceTheSlowLineHasShownTheNotice) {
  system.lineBytesPerSecond = 960;
  startWithNotice();
  const Nanos start = system.now;
  pauseSeconds(8);
  const Nanos shown = system.lineBusyUntil;
  ASSERT_GT(shown, start + second / 2) << "the notice takes the line a while";
  EXPECT_GE(system.now, shown + 145 * tick) << "8 seconds counted from the notice shown";
  EXPECT_LE(system.now, shown + 147 * tick);
}

TEST_F(ConsoleLineTest, OnAFastLineThePauseBeginsAtOnce) {
  startWithNotice();
  const Nanos start = system.now;
  pauseSeconds(8);
  EXPECT_LE(system.now, start + 147 * tick);
}

TEST_F(ConsoleLineTest, FramesWaitForTheSlowLineAndStaySmall) {
  system.lineBytesPerSecond = 960;
  startWithNotice();
  syncConsole();
  system.terminalBytes.clear();
  system.terminalWrites = 0;
  // Lines stream while the line still sends the notice: no frame goes out meanwhile.
  for (int line = 0; line < 100; ++line) {
    printLine("*a kept line of the list, number " + std::to_string(line));
    system.now += 1'000'000;  // the work takes a millisecond a line
  }
  EXPECT_EQ(system.terminalWrites, 0) << "a frame while the line was busy";
  // Once the line is free, a frame holds what the line sends in a third of a second.
  system.now = system.lineBusyUntil;
  for (int line = 0; line < 100; ++line) {
    printLine("*another kept line of the list, number " + std::to_string(line));
    system.now += 100'000;
  }
  EXPECT_GE(system.terminalWrites, 1);
  EXPECT_LE(system.terminalBytes.size(), 960u / 3 + 200) << "one small frame at a time";
  // The sync point draws all of it.
  syncConsole();
  EXPECT_GT(system.terminalBytes.size(), 960u / 3 + 200);
}

TEST_F(ConsoleLineTest, ASlowLinesClearIsTheTerminalsErase) {
  system.lineBytesPerSecond = 960;
  startWithNotice();
  syncConsole();
  system.terminalBytes.clear();
  clearScreen();
  syncConsole();
  EXPECT_NE(system.terminalBytes.find("\x1b[H\x1b[2J"), std::string::npos) << system.terminalBytes;
  EXPECT_LT(system.terminalBytes.size(), 100u) << "not a screen of blanks";
}

TEST_F(ConsoleLineTest, OutOfTheForegroundNothingIsDrawnAndTheModesAreLeftAlone) {
  startWithNotice();
  syncConsole();
  ASSERT_TRUE(system.modesTakenOver);
  const int taken = system.modesTaken;
  system.foreground = false;
  system.terminalBytes.clear();
  for (int line = 0; line < 50; ++line) printLine("*a kept line drawn by nobody");
  system.now += second;
  syncConsole();
  restoreConsole();
  EXPECT_EQ(system.terminalBytes, "") << "drawn out of the foreground";
  EXPECT_TRUE(system.modesTakenOver) << "the end changed the modes out of the foreground";
  EXPECT_EQ(system.modesTaken, taken);
}

TEST_F(ConsoleLineTest, BackInTheForegroundTheModesAreTakenAndAllIsDrawnAgain) {
  startWithNotice();
  syncConsole();
  system.foreground = false;
  printLine("*drawn once the foreground is back");
  syncConsole();
  system.foreground = true;
  system.modesTakenOver = false;  // the shell had the terminal in its own modes
  system.terminalBytes.clear();
  syncConsole();
  EXPECT_TRUE(system.modesTakenOver);
  EXPECT_GT(system.terminalBytes.size(), 2000u) << "the whole screen again";
  EXPECT_NE(system.terminalBytes.find("*drawn once the foreground is back"), std::string::npos);
}

// In the pause, and in the wait for a key of the halt and the prompt.
TEST_F(ConsoleLineTest, AResizeOrAContinueWhileWaitingIsDrawnBeforeTheKey) {
  const struct {
    const char* name;
    platform::TerminalEvents events;
    int rows;
  } cases[] = {{"a resize", {true, false}, 20}, {"a continue", {false, true}, 25}};
  const struct {
    const char* name;
    void (*wait)();
  } waits[] = {{"the pause", [] { pauseSeconds(8); }},
               {"the wait for a key",
                [] { EXPECT_TRUE(waitForKeyPress(platform::keyboard().queuedKeyBytes())); }}};
  for (const auto& w : waits) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.name);
      resetConsoleForTesting();
      system.terminalRows = 25;
      startWithNotice();
      syncConsole();
      system.terminalBytes.clear();
      const Nanos start = system.now;
      // The terminal changes as the wait begins; a key ends it two seconds later.
      system.keyAt(start + 2 * second);
      system.events = c.events;
      system.terminalRows = c.rows;
      w.wait();
      EXPECT_LT(system.now, start + 3 * second) << "ended by the key";
      EXPECT_GT(system.terminalBytes.size(), 1000u) << "the screen drawn again";
      EXPECT_NE(system.terminalBytes.find("Hallo"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vorak
