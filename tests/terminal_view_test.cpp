// The terminal view: after a long mix of every operation a real terminal shows exactly
// what the grid holds, and the view sends little: nothing when nothing changed, one row
// and a scroll for a scrolled line, nothing for cells it has never drawn.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "screen/screen_grid.h"
#include "screen/terminal_view.h"
#include "support/console_demo_run.h"
#include "support/scratch_dir.h"
#include "support/tmux_session.h"

namespace vorak {
namespace {

using screen::CursorRequest;
using screen::FrameRequest;
using screen::TerminalView;

// Renders the grid's changes into a frame and gives the frame.
std::string frame(screen::TerminalView& view, screen::ScreenGrid& grid,
                  screen::FrameRequest request = {}) {
  // A new string for each call, so a test can compare the result with "" or take its size as the
  // cost of that one frame.
  std::string out;
  view.render(grid, grid.takeChanges(), request, out);
  return out;
}

// Whether the view's shadow holds every cell of the grid.
bool inStep(const screen::TerminalView& view, const screen::ScreenGrid& grid) {
  // Rows and columns count from 1, so both bounds are inclusive. A single cell the view has not
  // drawn, or has drawn differently, makes the answer false.
  for (int row = 1; row <= screen::ScreenGrid::rows; ++row)
    for (int column = 1; column <= screen::ScreenGrid::columns; ++column)
      if (!view.shows(row, column, grid.cell(row, column))) return false;
  return true;
}

// A grid and a view that has drawn all of it, with a full screen of text.
struct DrawnScreen {
  screen::ScreenGrid grid;
  screen::TerminalView view;

  DrawnScreen() {
    // Rows come first, then columns. The view has to cover the whole grid here, since cells beyond
    // the terminal's size never count as shown and inStep would fail.
    view.setTerminalSize(25, 80);
    grid.setColors(14, 1, 0);
    // A new view draws only what the grid reports as changed; the clear makes the blank cells part
    // of the first frame too.
    grid.clear();
    for (int line = 0; line < 30; ++line) {
      grid.printLine("a kept line of the list, number " + std::to_string(line));
    }
    // The frame is dropped on purpose: it uses up the changes of the setup, so the next frame a
    // test takes holds only that test's own work.
    frame(view, grid);
  }
};

TEST(TerminalViewInTerminal, AfterEveryKindOfOperationTheTerminalShowsTheGrid) {
  testing::ScratchDir dir;
  testing::TmuxSession pane(dir.path(), testing::consoleDemoPath(), {"stress"});
  // The program runs on its own in the pane, so expected.txt is read only once the file "drawn" is
  // there.
  ASSERT_TRUE(testing::waitForFile(dir.path() / "drawn", std::chrono::seconds(60)));
  const testing::ShownScreen expected = testing::readExpected(dir.path() / "expected.txt");
  EXPECT_EQ(testing::waitUntilShown(pane, expected), "");
  // The temporary stream creates an empty file and closes it at once; only after this does the
  // test wait for the program's end.
  std::ofstream{dir.path() / "go"};
  const testing::PaneResult result = pane.waitForEnd();
  EXPECT_TRUE(result.modesSame) << result.details;
  // Compared a second time because the program's way out must not disturb the picture either.
  EXPECT_EQ(testing::screenDifferences(testing::shownScreen(pane), expected), "");
}

TEST(TerminalView, SendsNothingWhenNothingChanged) {
  DrawnScreen screen;
  EXPECT_TRUE(inStep(screen.view, screen.grid));
  EXPECT_EQ(frame(screen.view, screen.grid), "");
  screen.grid.moveTo({3, 3});
  EXPECT_EQ(frame(screen.view, screen.grid), "") << "a move of the print position alone";
  screen.grid.output('A');
  screen.grid.moveTo({3, 3});
  screen.grid.output('A');  // the same cell written again with the same byte
  // Whether rewriting the same byte sends anything is left open; only the frame after it has to be
  // empty.
  frame(screen.view, screen.grid);
  EXPECT_EQ(frame(screen.view, screen.grid), "");
}

TEST(TerminalView, AScrolledLineCostsOneRowNotAScreen) {
  const struct {
    const char* name;
    int lines;
    std::size_t mostBytes;
  } cases[] = {
      {"one line", 1, 200},
      {"five lines", 5, 5 * 140},
      {"a screenful and more: a repaint of the viewport", 40, 24 * 100},
  };
  for (const auto& c : cases) {
    DrawnScreen screen;
    for (int line = 0; line < c.lines; ++line)
      screen.grid.printLine("another kept line of the list, number " + std::to_string(line));
    const std::string sent = frame(screen.view, screen.grid);
    // Forty lines may cost 24 * 100 = 2400 bytes, not 40 * 140 = 5600: the bound follows the
    // screen's height, not the lines printed.
    EXPECT_LE(sent.size(), c.mostBytes) << c.name;
    // Without this, a view that sent too little would pass the size check.
    EXPECT_TRUE(inStep(screen.view, screen.grid)) << c.name;
  }
}

TEST(TerminalView, LeavesUndrawnCellsAloneUntilTheGridChangesThem) {
  screen::ScreenGrid grid;
  screen::TerminalView view;
  view.setTerminalSize(25, 80);
  EXPECT_EQ(frame(view, grid), "") << "nothing is repainted at the start";
  grid.moveTo({10, 1});
  grid.output('X');
  const std::string sent = frame(view, grid);
  EXPECT_NE(sent.find('X'), std::string::npos);
  EXPECT_LT(sent.size(), 200u) << "row 10 only";
  EXPECT_FALSE(view.shows(1, 1, grid.cell(1, 1))) << "row 1 is still the terminal's own";
}

TEST(TerminalView, AForgottenScreenIsRepaintedWhole) {
  DrawnScreen screen;
  screen.view.forgetScreen();
  EXPECT_FALSE(inStep(screen.view, screen.grid));
  // The grid has not changed since the last frame, so the lost shadow alone causes this repaint.
  // 25 * 80 = 2000 cells need at least a byte each.
  EXPECT_GE(frame(screen.view, screen.grid).size(), 2000u);
  EXPECT_TRUE(inStep(screen.view, screen.grid));
}

TEST(TerminalView, ASmallerTerminalGetsWhatFits) {
  screen::ScreenGrid grid;
  screen::TerminalView view;
  view.setTerminalSize(20, 60);
  grid.clear();
  frame(view, grid);
  // Row 20, column 60 is the last cell that fits; the next two checks take the first row and the
  // first column outside.
  EXPECT_TRUE(view.shows(20, 60, grid.cell(20, 60)));
  EXPECT_FALSE(view.shows(21, 1, grid.cell(21, 1)));
  EXPECT_FALSE(view.shows(1, 61, grid.cell(1, 61)));
  view.setTerminalSize(25, 80);
  frame(view, grid);
  EXPECT_TRUE(inStep(view, grid)) << "grown back, it is repainted";
}

TEST(TerminalView, CursorHiddenAndShownOnlyWhenItChanges) {
  DrawnScreen screen;
  screen::FrameRequest hidden;
  hidden.cursor = screen::CursorRequest::hidden;
  EXPECT_NE(frame(screen.view, screen.grid, hidden), "");
  EXPECT_TRUE(screen.view.cursorHidden());
  EXPECT_EQ(frame(screen.view, screen.grid, hidden), "");
  screen::FrameRequest shown;
  shown.cursor = screen::CursorRequest::shown;
  // Column 81 is one past the last of 80; the same request repeated must still send nothing.
  shown.cursorAt = {24, 81};
  EXPECT_NE(frame(screen.view, screen.grid, shown), "");
  EXPECT_FALSE(screen.view.cursorHidden());
  EXPECT_EQ(frame(screen.view, screen.grid, shown), "");
}

}  // namespace
}  // namespace vorak
