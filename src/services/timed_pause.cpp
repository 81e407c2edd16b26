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

// The PC timer: 1,193,182 counts a second, one tick every 65,536 counts. A tick lasts
// 65,536 / 1,193,182 = 32,768 / 596,591 seconds: 596,591 ticks fall in exactly 32,768
// seconds, which is the cycle the arithmetic below works in, so that every step is exact
// in 64 bits (no wider integer is needed, which 32-bit targets do not have).
constexpr std::int64_t ticksPerCycle = 596'591;
constexpr std::int64_t secondsPerCycle = 32'768;
constexpr std::int64_t nanosPerSecond = 1'000'000'000;
constexpr std::int64_t nanosPerCycle = secondsPerCycle * nanosPerSecond;

// The number of the tick period that `time` (0 or later) falls in: ticks fall on whole
// multiples of the period. With `time` as s seconds and n nanoseconds, the tick is
// (s * 596,591 * 10^9 + n * 596,591) / (32,768 * 10^9); s * 596,591 is split into whole
// cycles and a rest below 32,768, so that what is left to divide stays below 2^50.
std::int64_t tickAt(Nanos time) {
  if (time < 0) return 0;
  const std::int64_t seconds = time / nanosPerSecond;
  const std::int64_t nanos = time % nanosPerSecond;
  const std::int64_t scaledSeconds = seconds * ticksPerCycle;  // below 2^53
  const std::int64_t rest =
      scaledSeconds % secondsPerCycle * nanosPerSecond + nanos * ticksPerCycle;
  return scaledSeconds / secondsPerCycle + rest / nanosPerCycle;
}

// The moment of tick `tick` (0 or later), rounded up to a whole nanosecond: whole cycles
// of 32,768 seconds, then the ticks left over, whose 32,768 * 10^9 / 596,591 is taken in
// two steps for the same reason.
Nanos timeOfTick(std::int64_t tick) {
  if (tick <= 0) return 0;
  const std::int64_t cycles = tick / ticksPerCycle;
  const std::int64_t scaledTicks = tick % ticksPerCycle * secondsPerCycle;     // below 2^35
  const std::int64_t leftover = scaledTicks % ticksPerCycle * nanosPerSecond;  // below 2^50
  return cycles * nanosPerCycle + scaledTicks / ticksPerCycle * nanosPerSecond +
         (leftover + ticksPerCycle - 1) / ticksPerCycle;
}

// How long one wait for a key lasts before the halt or the prompt looks again, where no
// screen is drawn.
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
  ConsoleState& state = console();
  auto& keyboard = platform::keyboard();
  auto& clock = platform::clock();
  for (;;) {
    if (keyboard.queuedKeyBytes() > queuedBefore) return true;
    if (platform::requests().requestPending() || keyboard.terminalHungUp()) return false;
    // The halt and the prompt may wait long: a resize or a continue is drawn at the next
    // tick, as in the pause.
    terminalTick(state);
    const Nanos now = clock.monotonicNow();
    clock.waitForKeyOrDeadline(state.drawn ? timeOfTick(tickAt(now) + 1) : now + keyWaitSlice);
  }
}

}  // namespace vorak::services
