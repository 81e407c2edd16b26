// A clock that moves only when the program waits, and keys and breaks that it brings at
// moments the test chooses: a pause of hours runs in no time, and nothing depends on the
// speed of the machine. FakeClockOs is TestOs with this clock in force too.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/clock.h"
#include "support/test_os.h"

namespace vorak::testing {

// The clock, moving the key queue `queued` and the break flag `breakRequested` at their
// moments.
class FakeClock : public platform::Clock {
 public:
  FakeClock(std::size_t& queued, bool& breakRequested)
      : queued_(queued), breakRequested_(breakRequested) {}

  // Now, on the fake monotonic clock.
  platform::Nanos now = 5'000'000'000;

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

 private:
  struct Event {
    platform::Nanos at;
    enum { key, empty, brk } what;
    std::size_t bytes;
  };
  // Applies every event that is due.
  void applyDueEvents();

  std::size_t& queued_;
  bool& breakRequested_;
  std::vector<Event> events_;
};

// TestOs with the fake clock in force as well; the terminal's line paces by it.
class FakeClockOs : public TestOs, public FakeClock {
 public:
  FakeClockOs() : FakeClock(queued, breakRequested) { clockNow = &now; }

 private:
  platform::Replaced<platform::Clock> clockInForce_{*this};
};

}  // namespace vorak::testing
