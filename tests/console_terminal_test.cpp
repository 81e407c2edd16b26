// The console in a real terminal (a tmux pane): what the screen shows against what the
// grid holds, the cursor, the terminal's modes before and after, the pause that a key
// ends without taking it, and the text written through the system.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/console_demo_run.h"
#include "support/scratch_dir.h"
#include "support/tmux_session.h"

namespace vorak::testing {
namespace {

using namespace std::chrono_literals;

// The text of a file.
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A shell line that runs the demo between two records of `stty -g`.
std::string betweenSttyRecords(const std::string& scenario) {
  return "stty -g > stty.before; " + shellQuoted(consoleDemoPath()) + " " + scenario +
         "; stty -g > stty.after";
}

TEST(ConsoleInTerminal, GlyphsColoursCursorAndModesAsTheGridSays) {
  ScratchDir dir;
  TmuxSession pane(dir.path(), "/bin/sh", {"-c", betweenSttyRecords("glyphs")});
  ASSERT_TRUE(waitForFile(dir.path() / "drawn"));
  int printRow = 0, printColumn = 0;
  const ShownScreen expected = readExpected(dir.path() / "expected.txt", &printRow, &printColumn);
  EXPECT_EQ(waitUntilShown(pane, expected), "");

  // What the code page and the colour mapping must give, stated once by hand: the line
  // written on row 2 has scrolled to row 1 when row 25 took its line end.
  const ShownScreen shown = shownScreen(pane);
  const struct {
    int row, column;
    char32_t glyph;
  } glyphs[] = {
      {1, 1, U'\u263A'},  {1, 3, U'\u2665'},  {1, 7, U'\u25D8'},  {1, 15, U'\u2190'},
      {1, 16, U'\u2302'}, {2, 1, U'\u2591'},  {2, 4, U'\u2554'},  {2, 7, U'\u00DF'},
      {2, 10, U'\u221A'}, {2, 11, U'\u00C7'}, {2, 14, U'\u25A0'},
  };
  for (const auto& g : glyphs) {
    EXPECT_EQ(shown[g.row - 1][g.column - 1].glyph, g.glyph)
        << "row " << g.row << " column " << g.column;
  }
  EXPECT_EQ(shown[0][0].foreground, 11) << "yellow: SGR 93";
  EXPECT_EQ(shown[0][0].background, 4) << "blue: SGR 44";
  EXPECT_EQ(shown[24][79].background, 4) << "the clear took in row 25";
  EXPECT_EQ(shown[2][0].foreground, 9) << "light red: SGR 91";
  EXPECT_TRUE(shown[2][0].blink);
  EXPECT_FALSE(pane.cursor().visible) << "hidden from the first screen operation on";

  std::ofstream{dir.path() / "go"};
  const PaneResult result = pane.waitForEnd();
  ASSERT_TRUE(result.ended);
  EXPECT_TRUE(result.exited && result.code == 0) << result.details;
  EXPECT_TRUE(result.modesSame) << result.details;
  ASSERT_TRUE(dir.exists("stty.after"));
  EXPECT_EQ(contents(dir.path() / "stty.after"), contents(dir.path() / "stty.before"));
  EXPECT_EQ(screenDifferences(shownScreen(pane), expected), "") << "the end changes no cell";
  const TmuxSession::Cursor cursor = pane.cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, printRow);
  EXPECT_EQ(cursor.column, printColumn);
}

TEST(ConsoleInTerminal, StartNeitherClearsNorRepaints) {
  ScratchDir dir;
  TmuxSession pane(dir.path(), "/bin/sh",
                   {"-c", "printf 'KEEP ME\\n'; exec " + shellQuoted(consoleDemoPath()) + " keep"});
  ASSERT_TRUE(waitForFile(dir.path() / "drawn"));
  ASSERT_TRUE(pane.waitForText("ROW10"));
  const auto rows = pane.screen();
  EXPECT_EQ(rows[0], "KEEP ME");
  EXPECT_EQ(rows[9], "ROW10");
  std::ofstream{dir.path() / "go"};
  ASSERT_TRUE(pane.waitForEnd().ended);
  EXPECT_EQ(pane.screen()[0], "KEEP ME");
  const TmuxSession::Cursor cursor = pane.cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, 11) << "shown at the print position";
  EXPECT_EQ(cursor.column, 1);
}

TEST(ConsoleInTerminal, AKeyEndsThePauseAndIsStillQueuedAfterwards) {
  ScratchDir dir;
  TmuxSession pane(dir.path(), consoleDemoPath(), {"pause"});
  ASSERT_TRUE(waitForFile(dir.path() / "pausing"));
  // A key that arrives before the pause took its count is an old key and does not end
  // it, so the key is sent again until the pause has ended.
  for (int tries = 0; tries < 100 && !dir.exists("pause.txt"); ++tries) {
    pane.sendText("k");
    waitForFile(dir.path() / "pause.txt", 300ms);
  }
  ASSERT_TRUE(waitForFile(dir.path() / "pause.txt", 5s));
  std::istringstream record(contents(dir.path() / "pause.txt"));
  std::string word;
  int early = 0, queued = 0, key = 0;
  record >> word >> early >> word >> queued >> word >> key;
  EXPECT_EQ(early, 1) << "ended by the key, not by its limit";
  EXPECT_GE(queued, 1) << "the key is still in the queue";
  EXPECT_EQ(key, 'k') << "and it is the key that was pressed";
  std::ofstream{dir.path() / "go"};
  const PaneResult result = pane.waitForEnd();
  EXPECT_TRUE(result.modesSame) << result.details;
}

TEST(ConsoleInTerminal, EmergencyRestorePutsTheModesAndTheCursorBack) {
  ScratchDir dir;
  TmuxSession pane(dir.path(), "/bin/sh", {"-c", betweenSttyRecords("emergency")});
  const PaneResult result = pane.waitForEnd();
  ASSERT_TRUE(result.ended);
  EXPECT_TRUE(result.modesSame) << result.details;
  ASSERT_TRUE(waitForFile(dir.path() / "stty.after"));
  EXPECT_EQ(contents(dir.path() / "stty.after"), contents(dir.path() / "stty.before"));
  EXPECT_TRUE(pane.cursor().visible);
  // The cells stay; the cursor goes to a line of its own below the 25 rows the run
  // used, which scrolls the screen by one: EMERGENCY, written on row 2, stands on row 1.
  EXPECT_TRUE(pane.waitForText("EMERGENCY")) << "the cells stay";
  EXPECT_EQ(pane.screen()[0].substr(0, 9), "EMERGENCY");
  EXPECT_EQ(pane.cursor().row, 25);
  EXPECT_EQ(pane.cursor().column, 1);
}

TEST(ConsoleInTerminal, ReportAndPromptThroughTheSystemShowAsTheGridHoldsThem) {
  const struct {
    const char* name;
    int terminalRows;
  } cases[] = {{"a terminal of 25 rows", 25}, {"a taller terminal cleared outside the grid", 30}};
  for (const auto& c : cases) {
    ScratchDir dir;
    // The shell waits until the pane has its size, marks row 28, and starts the demo.
    TmuxSession pane(
        dir.path(), "/bin/sh",
        {"-c",
         "while [ ! -e sized ]; do sleep 0.05; done; printf '\\033[28;1HBELOW\\033[H'; exec " +
             shellQuoted(consoleDemoPath()) + " system"});
    if (c.terminalRows != 25) {
      pane.tmux("resize-window -t vorak -x 80 -y " + std::to_string(c.terminalRows));
    }
    std::ofstream{dir.path() / "sized"};
    ASSERT_TRUE(waitForFile(dir.path() / "drawn")) << c.name;
    const ShownScreen expected = readExpected(dir.path() / "expected.txt");
    EXPECT_EQ(waitUntilShown(pane, expected), "") << c.name;
    if (c.terminalRows > 25) {
      const ShownScreen shown = shownScreen(pane, c.terminalRows);
      std::string row28;
      for (int column = 0; column < 5; ++column) {
        row28 += static_cast<char>(shown[27][column].glyph);
      }
      EXPECT_EQ(row28, "     ") << c.name;
    }
    std::ofstream{dir.path() / "go"};
    ASSERT_TRUE(pane.waitForEnd().ended) << c.name;
    EXPECT_EQ(screenDifferences(shownScreen(pane), expected), "") << c.name << ": after the end";
  }
}

TEST(ConsoleInTerminal, AnotherProgramsOutputShowsAndTheScreenIsTakenBack) {
  ScratchDir dir;
  TmuxSession pane(dir.path(), consoleDemoPath(), {"teletype"});
  ASSERT_TRUE(waitForFile(dir.path() / "drawn"));
  const ShownScreen expected = readExpected(dir.path() / "expected.txt");
  EXPECT_EQ(waitUntilShown(pane, expected), "");
  EXPECT_TRUE(pane.waitForText("1 file(s) copied"));
  EXPECT_FALSE(pane.cursor().visible) << "hidden again after the screen was taken back";
  std::ofstream{dir.path() / "go"};
  EXPECT_TRUE(pane.waitForEnd().modesSame);
}

}  // namespace
}  // namespace vorak::testing
