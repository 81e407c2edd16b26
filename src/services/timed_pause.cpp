// The timed pause of the console: a wait of whole PC timer ticks that a key or a break
// ends early.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/os.h"
#include "services/console.h"
#include "services/console_state.h"

namespace vorak {
namespace {

using namespace detail;
using platform::Nanos;
using platform::os;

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
  platform::Os& system = os();
  const std::int64_t ticks = pauseTicks(seconds);
  Nanos deadline = std::numeric_limits<Nanos>::max();
  if (ticks > 0) deadline = timeOfTick(tickAt(system.monotonicNow()) + ticks);
  // Keys queued before the pause do not end it; only a byte that arrives during it.
  std::size_t baseline = system.queuedKeyBytes();
  for (;;) {
    // The break, halt and echo keys end the pause like any other key.
    if (system.requestPending()) return;
    // At each tick the terminal is looked at: a resize, a continue after a stop, the
    // foreground given back.
    terminalTick(state);
    const std::size_t queued = system.queuedKeyBytes();
    // Keys typed while another process group has the terminal are that group's.
    if (state.outOfForeground) baseline = queued;
    if (queued > baseline) return;
    baseline = std::min(baseline, queued);  // the queue may have been emptied meanwhile
    if (ticks > 0 && system.monotonicNow() >= deadline) return;
    if (state.drawn) {
      system.waitForKeyOrDeadline(std::min(deadline, timeOfTick(tickAt(system.monotonicNow()) + 1)));
    } else {
      system.waitForKeyOrDeadline(deadline);
    }
  }
}

}  // namespace vorak
