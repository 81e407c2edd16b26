// The timed pause on a fake clock: its length in ticks of the PC timer, the key that
// ends it (a new one, never an old one, and left queued), the break, and no limit.
#include <gtest/gtest.h>

#include <cstdint>

#include "services/console.h"
#include "support/fake_clock_os.h"

namespace vorak {
using namespace vorak::services;
namespace {

using platform::Nanos;

constexpr Nanos second = 1'000'000'000;

// The PC timer tick that `time` falls in: ticks of 65,536 / 1,193,182 s on whole
// multiples of that period. Worked out as time * 1,193,182 in two 32-bit halves, cut by
// 2^16, then divided by 10^9, which is exact for the times used here (below 2^52 ns).
std::int64_t tickOf(Nanos time) {
  const auto t = static_cast<std::uint64_t>(time);
  const std::uint64_t high = (t >> 32) * 1'193'182;
  const std::uint64_t low = (t & 0xFFFF'FFFFu) * 1'193'182;
  return static_cast<std::int64_t>(((high << 16) + (low >> 16)) / 1'000'000'000u);
}

class PauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetConsoleForTesting();
    startConsole();
  }
  void TearDown() override { resetConsoleForTesting(); }

  testing::FakeClockOs system;
};

TEST(PauseTicks, EighteenTimesNPlusTheFifthsWithRounding) {
  const struct {
    std::int32_t seconds;
    std::int64_t ticks;
  } cases[] = {
      {1, 18},
      {2, 36},
      {3, 55},
      {4, 73},
      {5, 91},
      {8, 146},
      {10, 182},
      {13, 237},
      {131'071, 2'385'492},
      {0, 0},
      {-1, 0},
      {131'072, 0},
      {-2'147'483'647 - 1, 0},
      {2'147'483'647, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pauseTicks(c.seconds), c.ticks) << c.seconds << " s";
}

TEST_F(PauseTest, EightSecondsLast146TicksWhereverThePauseBegins) {
  const Nanos period = 65'536LL * second / 1'193'182;  // rounded down to whole nanoseconds
  const Nanos starts[] = {0, 1, 5 * second, 5 * second + period / 2, 7 * period - 1, 7 * period};
  for (const Nanos start : starts) {
    system.now = start;
    pauseSeconds(8);
    EXPECT_EQ(tickOf(system.now) - tickOf(start), 146) << "from " << start;
    EXPECT_EQ(tickOf(system.now - 1), tickOf(start) + 145)
        << "ends on the tick itself, from " << start;
    EXPECT_GT(system.now - start, 145 * period) << "from " << start;
    EXPECT_LE(system.now - start, 146 * (period + 1)) << "from " << start;
  }
}

TEST_F(PauseTest, TicksFallAlikeInEveryCycleOf32768SecondsUpToTheClocksLastYears) {
  // 596,591 ticks last exactly 32,768 s, so a pause begun whole cycles later ends the
  // same whole cycles later, however large the clock's count (a clock reads nanoseconds
  // since boot: 2^62 ns are 146 years).
  constexpr Nanos cycle = 32'768 * second;
  const Nanos period = 65'536LL * second / 1'193'182;
  for (const Nanos start : {Nanos{0}, 3 * second + 7, 5 * period - 1}) {
    system.now = start;
    pauseSeconds(8);
    const Nanos end = system.now;
    for (const std::int64_t cycles :
         {std::int64_t{1}, std::int64_t{1000}, (std::int64_t{1} << 62) / cycle}) {
      system.now = start + cycles * cycle;
      pauseSeconds(8);
      EXPECT_EQ(system.now, end + cycles * cycle)
          << "from " << start << " plus " << cycles << " cycles";
    }
  }
}

TEST_F(PauseTest, ANewKeyEndsItAndStaysQueued) {
  const Nanos start = system.now;
  system.keyAt(start + 2 * second);
  pauseSeconds(8);
  EXPECT_EQ(system.now, start + 2 * second);
  EXPECT_EQ(system.queued, 1u) << "the pause takes nothing from the queue";
}

TEST_F(PauseTest, AKeyQueuedBeforeThePauseDoesNotEndIt) {
  const Nanos start = system.now;
  system.queued = 1;
  pauseSeconds(8);
  EXPECT_EQ(tickOf(system.now) - tickOf(start), 146);
}

TEST_F(PauseTest, AKeyAfterTheQueueWasEmptiedEndsIt) {
  const Nanos start = system.now;
  // The later key makes a queue of one, fewer than the three at the start, so a comparison with
  // the starting count alone would miss it.
  system.queued = 3;
  system.queueEmptiedAt(start + 1 * second);
  system.keyAt(start + 2 * second);
  pauseSeconds(8);
  EXPECT_EQ(system.now, start + 2 * second);
}

TEST_F(PauseTest, NoLimitForZeroNegativeAndTooLarge) {
  for (const std::int32_t seconds : {0, -1, 131'072}) {
    const Nanos start = system.now;
    // Without this key nothing would end a pause that has no limit.
    system.keyAt(start + 1000 * second);
    pauseSeconds(seconds);
    EXPECT_EQ(system.now, start + 1000 * second) << seconds << " s";
    system.queued = 0;
  }
}

TEST_F(PauseTest, TheLongestLimitedPauseEndsOnItsTick) {
  const Nanos start = system.now;
  pauseSeconds(131'071);
  EXPECT_EQ(tickOf(system.now) - tickOf(start), 2'385'492);
}

TEST_F(PauseTest, APendingBreakEndsItAndStaysPending) {
  const Nanos start = system.now;
  system.breakAt(start + 3 * second);
  pauseSeconds(0);
  EXPECT_EQ(system.now, start + 3 * second);
  EXPECT_TRUE(system.breakRequested);
  // The clock must not move although this pause has a limit of its own.
  pauseSeconds(8);
  EXPECT_EQ(system.now, start + 3 * second) << "a break already pending ends a pause at once";
}

TEST_F(PauseTest, ChangesNeitherThePositionNorTheColours) {
  setColors(14, 1);
  moveCursor(6, 53);
  pauseSeconds(2);
  EXPECT_EQ(consoleGrid().printPosition(), (screen::Position{6, 53}));
  EXPECT_EQ(consoleGrid().textAttribute(), 0x1E);
}

}  // namespace
}  // namespace vorak
