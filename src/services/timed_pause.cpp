// The waits of the console: the timed pause of whole PC timer ticks that a key or a break
// ends early, and the wait for a key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/requests.h"
#include "services/console.h"
#include "services/console_state.h"

namespace vorak::services {
namespace {

using namespace detail;
using platform::Nanos;

// The PC timer: 1,193,182 counts a second, one tick every 65,536 counts.
constexpr std::int64_t timerCountsPerSecond = 1'193'182;
constexpr std::int64_t timerCountsPerTick = 65'536;
constexpr std::int64_t nanosPerSecond = 1'000'000'000;

// The number of the tick period that `time` falls in (ticks fall on whole multiples).
std::int64_t tickAt(Nanos time) {
  return static_cast<std::int64_t>(static_cast<__int128>(time) * timerCountsPerSecond /
                                   (static_cast<__int128>(timerCountsPerTick) * nanosPerSecond));
}

// The moment of tick `tick`, rounded up to a whole nanosecond.
Nanos timeOfTick(std::int64_t tick) {
  const __int128 scaled = static_cast<__int128>(tick) * timerCountsPerTick * nanosPerSecond;
  return static_cast<Nanos>((scaled + timerCountsPerSecond - 1) / timerCountsPerSecond);
}

// How long one wait for a key lasts before the halt or the prompt looks again.
constexpr Nanos keyWaitSlice = 1'000'000'000;

}  // namespace

std::int64_t pauseTicks(std::int32_t seconds) {
  if (seconds < 1 || seconds > 131'071) return 0;
  const std::int64_t n = seconds;
  return 18 * n + n / 5 + (n % 5 >= 3 ? 1 : 0);
}

void pauseSeconds(std::int32_t seconds) {
  ConsoleState& state = console();
  sync(state);
  // The pause begins once what it shows has reached the terminal (a slow line's).
  waitUntilShown(state);
  auto& clock = platform::clock();
  auto& keyboard = platform::keyboard();
  const std::int64_t ticks = pauseTicks(seconds);
  Nanos deadline = std::numeric_limits<Nanos>::max();
  if (ticks > 0) deadline = timeOfTick(tickAt(clock.monotonicNow()) + ticks);
  // Keys queued before the pause do not end it; only a byte that arrives during it.
  std::size_t baseline = keyboard.queuedKeyBytes();
  for (;;) {
    // The break, halt and echo keys end the pause like any other key.
    if (platform::requests().requestPending()) return;
    // At each tick the terminal is looked at: a resize, a continue after a stop, the
    // foreground given back.
    terminalTick(state);
    const std::size_t queued = keyboard.queuedKeyBytes();
    // Keys typed while another process group has the terminal are that group's.
    if (state.outOfForeground) baseline = queued;
    if (queued > baseline) return;
    baseline = std::min(baseline, queued);  // the queue may have been emptied meanwhile
    if (ticks > 0 && clock.monotonicNow() >= deadline) return;
    if (state.drawn) {
      clock.waitForKeyOrDeadline(std::min(deadline, timeOfTick(tickAt(clock.monotonicNow()) + 1)));
    } else {
      clock.waitForKeyOrDeadline(deadline);
    }
  }
}

bool waitForKeyPress(std::size_t queuedBefore) {
  auto& keyboard = platform::keyboard();
  auto& clock = platform::clock();
  for (;;) {
    if (keyboard.queuedKeyBytes() > queuedBefore) return true;
    if (platform::requests().requestPending() || keyboard.terminalHungUp()) return false;
    clock.waitForKeyOrDeadline(clock.monotonicNow() + keyWaitSlice);
  }
}

}  // namespace vorak::services
