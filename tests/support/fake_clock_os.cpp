#include "support/fake_clock_os.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vorak::testing {

void FakeClock::keyAt(platform::Nanos at, std::size_t bytes) {
  events_.push_back({at, Event::key, bytes});
}

void FakeClock::queueEmptiedAt(platform::Nanos at) { events_.push_back({at, Event::empty, 0}); }

void FakeClock::breakAt(platform::Nanos at) { events_.push_back({at, Event::brk, 0}); }

void FakeClock::applyDueEvents() {
  std::stable_sort(events_.begin(), events_.end(),
                   [](const Event& a, const Event& b) { return a.at < b.at; });
  auto due = events_.begin();
  for (; due != events_.end() && due->at <= now; ++due) {
    switch (due->what) {
      case Event::key:
        queued_ += due->bytes;
        break;
      case Event::empty:
        queued_ = 0;
        break;
      case Event::brk:
        breakRequested_ = true;
        break;
    }
  }
  events_.erase(events_.begin(), due);
}

void FakeClock::waitForKeyOrDeadline(platform::Nanos deadline) {
  platform::Nanos next = deadline;
  for (const Event& event : events_) next = std::min(next, event.at);
  if (next == std::numeric_limits<platform::Nanos>::max())
    throw std::logic_error("the program waits for ever: no deadline and no event to come");
  now = std::max(now, next);
  applyDueEvents();
}

}  // namespace vorak::testing
