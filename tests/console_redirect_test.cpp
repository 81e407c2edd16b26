// printLine when standard output is not the console: the bytes written, no cell
// changed, the buffering and the points where it is written out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/console.h"
#include "support/fake_clock_os.h"
#include "support/redirected_console.h"

namespace vorak {
using namespace vorak::services;
namespace {

using RedirectTest = testing::RedirectedConsoleTest;

// Every cell of the console's grid.
std::vector<screen::Cell> cells() {
  std::vector<screen::Cell> all;
  for (int r = 1; r <= screen::ScreenGrid::rows; ++r)
    for (int c = 1; c <= screen::ScreenGrid::columns; ++c) all.push_back(consoleGrid().cell(r, c));
  return all;
}

TEST_F(RedirectTest, WritesTheTextWithLineEndsAsCrLfAndChangesNoCell) {
  const struct {
    const char* name;
    // The NUL case builds its string with an explicit length of 3. From a plain literal the string
    // would stop after the A, and the NUL would never reach printLine.
    std::string text;
    std::string written;
  } cases[] = {
      {"ABC", "ABC", "ABC\r\n"},
      {"CR inside", "A\rB", "A\r\nB\r\n"},
      {"LF inside", "A\nB", "A\r\nB\r\n"},
      {"NUL dropped", std::string("A\0B", 3), "AB\r\n"},
      {"bell written, not sounded", "\a", "\a\r\n"},
      {"form feed written, no clear", "\x0C", "\x0C\r\n"},
      {"empty text", "", "\r\n"},
      {"no break after 80 columns", std::string(200, 'x'), std::string(200, 'x') + "\r\n"},
  };
  clearScreen();
  // Column 70 leaves 11 cells in the row, so if the 200 x's reached the grid they would change
  // cells and move the position away from 3, 70.
  moveCursor(3, 70);
  const std::vector<screen::Cell> before = cells();
  for (const auto& c : cases) {
    system.standardOutput.clear();
    printLine("first");  // the fit rule counts on the output, where each line ended
    printLine(c.text);
    syncConsole();
    EXPECT_EQ(system.standardOutput, "first\r\n" + c.written) << c.name;
    EXPECT_TRUE(cells() == before) << c.name << ": a cell changed";
    EXPECT_EQ(consoleGrid().printPosition(), (screen::Position{3, 70})) << c.name;
  }
  EXPECT_EQ(system.beeps, 0);
}

TEST_F(RedirectTest, BufferedUntilASyncPoint) {
  for (int line = 0; line < 1000; ++line) printLine("line");
  EXPECT_LE(system.outputWrites, 1) << "the clock stood still: one write at most, not one a line";
  const int beforeSync = system.outputWrites;
  syncConsole();
  EXPECT_EQ(system.outputWrites, beforeSync + 1);
  // Each line goes out as four letters plus CR LF, 6 bytes, so the total is 6000 whether or not an
  // early write took some lines before the sync.
  EXPECT_EQ(system.standardOutput.size(), 1000u * 6);

  const struct {
    const char* name;
    void (*syncPoint)();
  } points[] = {
      {"a pause", [] { pauseSeconds(1); }},
      {"lending the screen", [] { releaseConsole(); }},
      {"the end", [] { restoreConsole(); }},
  };
  for (const auto& point : points) {
    system.standardOutput.clear();
    printLine("x");
    point.syncPoint();
    EXPECT_EQ(system.standardOutput, "x\r\n") << point.name;
  }
}

// Text through the system does not wait for a sync point, so the buffered line has to be written
// out first, or the two would appear in the wrong order.
TEST_F(RedirectTest, TextThroughTheSystemComesAfterWhatWasPrinted) {
  printLine("kept");
  writeThroughSystem("*Break*");
  EXPECT_EQ(system.standardOutput, "kept\r\n*Break*");
}

TEST_F(RedirectTest, FailedWritesAreDroppedWithoutAWord) {
  system.outputFails = true;
  printLine("lost");
  // Syncing while writes fail uses up the lost line's attempt. Without this call it could still be
  // buffered when writes work again, and would then come out ahead of the kept one.
  syncConsole();
  system.outputFails = false;
  printLine("kept");
  syncConsole();
  EXPECT_EQ(system.standardOutput, "kept\r\n");
}

TEST_F(RedirectTest, TheScreenOperationsStillActOnTheGrid) {
  setColors(14, 1);
  clearScreen();
  moveCursor(14, 14);
  // Cell 25, 80 is the last of the grid, so the clear is checked at its far end. 0x1E is
  // background 1 in the high four bits and foreground 14 in the low four.
  EXPECT_EQ(consoleGrid().cell(25, 80), (screen::Cell{' ', 0x1E}));
  EXPECT_EQ(consoleGrid().printPosition(), (screen::Position{14, 14}));
}

}  // namespace
}  // namespace vorak
