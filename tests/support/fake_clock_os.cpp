#include "support/fake_clock_os.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vorak::testing {

void FakeClockOs::keyAt(platform::Nanos at, std::size_t bytes) {
  events_.push_back({at, Event::key, bytes});
}

void FakeClockOs::queueEmptiedAt(platform::Nanos at) { events_.push_back({at, Event::empty, 0}); }

void FakeClockOs::breakAt(platform::Nanos at) { events_.push_back({at, Event::brk, 0}); }

void FakeClockOs::applyDueEvents() {
  // Stable, so events of the same moment apply in the order they were added: a key and then an
  // emptying leave 0 bytes queued, the reverse leaves the key.
  std::stable_sort(events_.begin(), events_.end(),
                   [](const Event& a, const Event& b) { return a.at < b.at; });
  auto due = events_.begin();
  for (; due != events_.end() && due->at <= now; ++due) {
    switch (due->what) {
      case Event::key:
        queued += due->bytes;
        break;
      case Event::empty:
        queued = 0;
        break;
      case Event::brk:
        breakRequested = true;
        break;
    }
  }
  events_.erase(events_.begin(), due);
}

void FakeClockOs::waitForKeyOrDeadline(platform::Nanos deadline) {
  platform::Nanos next = deadline;
  for (const Event& event : events_) next = std::min(next, event.at);
  if (next == std::numeric_limits<platform::Nanos>::max())
    throw std::logic_error("the program waits for ever: no deadline and no event to come");
  // The clock never runs backwards: at 5 s, an event set for 4 s applies at once and the time
  // stays 5 s.
  now = std::max(now, next);
  applyDueEvents();
}

bool FakeClockOs::writeTerminal(std::string_view bytes) {
  if (!terminal) return true;
  terminalBytes.append(bytes);
  ++terminalWrites;
  if (lineBytesPerSecond > 0) {
    lineBusyUntil = std::max(lineBusyUntil, now) +
                    static_cast<platform::Nanos>(bytes.size()) * 1'000'000'000 / lineBytesPerSecond;
  }
  return true;
}

bool FakeClockOs::terminalSize(int& rows, int& columns) {
  if (!terminal) return false;
  rows = terminalRows;
  columns = terminalColumns;
  return true;
}

bool FakeClockOs::writeStandardOutput(std::string_view bytes) {
  // Counted before the failure check, so failed attempts count too.
  ++outputWrites;
  if (outputFails) return false;
  return TestOs::writeStandardOutput(bytes);
}

}  // namespace vorak::testing
