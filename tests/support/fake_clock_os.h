// A test layer with a clock that moves only when the program waits, a key queue that
// fills at moments the test chooses, and, when asked for, a terminal that records the
// bytes it is sent: a pause of hours runs in no time, and nothing depends on the speed
// of the machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_os.h"

namespace vorak::testing {

class FakeClockOs : public TestOs {
 public:
  // Now, on the fake monotonic clock.
  platform::Nanos now = 5'000'000'000;
  // Bytes in the terminal's input queue.
  std::size_t queued = 0;
  // Whether a break request is pending.
  bool breakRequested = false;
  // Whether a terminal is there; it then records what it is sent.
  bool terminal = false;
  int terminalRows = 25;
  int terminalColumns = 80;
  std::string terminalBytes;
  int terminalWrites = 0;
  // Whether VORAK's terminal modes are in force, and how often they were taken.
  bool modesTakenOver = false;
  int modesTaken = 0;
  // A slow line: bytes a second (0: not paced), and when it will have sent what it got.
  int lineBytesPerSecond = 0;
  platform::Nanos lineBusyUntil = 0;
  // Whether the process is in the terminal's foreground group; what happened to it.
  bool foreground = true;
  platform::TerminalEvents events;
  // What went to the printer, and how many beeps sounded.
  std::string printed;
  int beeps = 0;
  // How many times standard output was written.
  int outputWrites = 0;
  // Whether writes to standard output fail.
  bool outputFails = false;

  // At `at`, `bytes` key bytes arrive in the queue.
  void keyAt(platform::Nanos at, std::size_t bytes = 1);
  // At `at`, the queue is emptied (as a flush by another reader would).
  void queueEmptiedAt(platform::Nanos at);
  // At `at`, a break request becomes pending.
  void breakAt(platform::Nanos at);

  platform::Nanos monotonicNow() override { return now; }
  // Moves the clock to the deadline or to the next event, whichever comes first; a wait
  // without either would last for ever and fails the test instead.
  void waitForKeyOrDeadline(platform::Nanos deadline) override;
  std::size_t queuedKeyBytes() override { return queued; }
  bool breakPending() override { return breakRequested; }
  bool requestPending() override { return breakRequested || TestOs::requestPending(); }

  bool openTerminal() override { return terminal; }
  bool hasTerminal() override { return terminal; }
  bool writeTerminal(std::string_view bytes) override;
  bool terminalSize(int& rows, int& columns) override;
  void takeOverTerminalModes() override {
    if (!foreground) return;
    modesTakenOver = terminal;
    ++modesTaken;
  }
  void giveBackTerminalModes() override {
    if (foreground) modesTakenOver = false;
  }
  int terminalLineSpeed() override { return lineBytesPerSecond; }
  platform::Nanos terminalShownAt() override { return lineBusyUntil; }
  bool terminalInForeground() override { return foreground; }
  platform::TerminalEvents takeTerminalEvents() override {
    const platform::TerminalEvents taken = events;
    events = {};
    return taken;
  }
  void writePrinter(char byte) override { printed += byte; }
  void beep() override { ++beeps; }
  bool writeStandardOutput(std::string_view bytes) override;

 private:
  struct Event {
    platform::Nanos at;
    enum { key, empty, brk } what;
    std::size_t bytes;
  };
  // Applies every event that is due.
  void applyDueEvents();

  std::vector<Event> events_;
};

}  // namespace vorak::testing
