// The console's operations through its interface: failing arguments, the printer echo,
// lending the screen to another program, text through the system, the frame rate and
// the end, on a platform layer whose clock and terminal the test holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/console.h"
#include "services/run_error.h"
#include "support/fake_clock_os.h"

namespace vorak {
using namespace vorak::services;
namespace {

// The console's state outlives a single test, so it is reset on both sides of each one. The fake
// system is a member: it exists before SetUp and is destroyed after TearDown, so both resets run
// while it is still there. Tests that need a terminal set system.terminal before they call
// startConsole.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { resetConsoleForTesting(); }
  void TearDown() override { resetConsoleForTesting(); }

  testing::FakeClockOs system;
};

// The characters of row `row` of the console's grid, trailing blanks dropped.
std::string row(int number) {
  std::string text;
  for (int column = 1; column <= screen::ScreenGrid::columns; ++column)
    text += static_cast<char>(consoleGrid().cell(number, column).character);
  // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is the
  // empty string that tests compare with "".
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Everything a failed operation must leave as it was.
struct ConsoleSnapshot {
  std::vector<screen::Cell> cells;
  screen::Position position;
  std::uint8_t attribute;
  int foreground, background, border;

  // Copies the cells and the values out of the live grid, so a snapshot keeps its contents when a
  // later operation changes the console.
  static ConsoleSnapshot take() {
    const screen::ScreenGrid& grid = consoleGrid();
    ConsoleSnapshot snapshot{{},
                             grid.printPosition(),
                             grid.textAttribute(),
                             grid.foreground(),
                             grid.background(),
                             grid.border()};
    for (int r = 1; r <= screen::ScreenGrid::rows; ++r)
      for (int c = 1; c <= screen::ScreenGrid::columns; ++c) {
        snapshot.cells.push_back(grid.cell(r, c));
      }
    return snapshot;
  }
  // The defaulted comparison goes member by member and through the cell vector element by element,
  // so a field added to the struct is compared without further work, provided take() fills it.
  friend bool operator==(const ConsoleSnapshot&, const ConsoleSnapshot&) = default;
};

// The arguments sit just past each limit, and some calls pair a bad argument with a good one.
// setColors(3, -1) would leave foreground 3 behind if the values were stored before all of them
// had been checked.
TEST_F(ConsoleTest, BadArgumentsRaiseIllegalFunctionCallAndChangeNothing) {
  const std::optional<int> none;
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"setColors without arguments", [&] { setColors(none, none, none); }},
      {"setColors foreground 32", [] { setColors(32, 1); }},
      {"setColors background 16", [] { setColors(14, 16); }},
      {"setColors border 16", [] { setColors(14, 1, 16); }},
      {"setColors foreground 256", [] { setColors(256, 1); }},
      {"setColors foreground -1", [] { setColors(-1, 1); }},
      {"setColors background -1 with a good foreground", [] { setColors(3, -1); }},
      {"moveCursor row 26", [] { moveCursor(26, 1); }},
      {"moveCursor row 0", [] { moveCursor(0, 1); }},
      {"moveCursor column 0", [] { moveCursor(1, 0); }},
      {"moveCursor column 81", [] { moveCursor(1, 81); }},
      {"moveCursor row 256, column omitted", [&] { moveCursor(256, none); }},
      {"moveCursor row omitted, column -1", [&] { moveCursor(none, -1); }},
  };
  startConsole();
  // Colours, position and text are moved off their starting values first, since a failing call
  // that reset something to its default would go unnoticed on a fresh console.
  setColors(12, 2);
  moveCursor(9, 33);
  printLine("text");
  for (const auto& c : cases) {
    // Taken anew for every case, so a change made by one failing call is reported under its own
    // name and not again under the names that follow.
    const ConsoleSnapshot before = ConsoleSnapshot::take();
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), 5) << c.name;
      EXPECT_EQ(error.text(), "Illegal function call") << c.name;
    }
    EXPECT_TRUE(ConsoleSnapshot::take() == before) << c.name << ": the state changed";
  }
}

TEST_F(ConsoleTest, GoodArgumentsAtTheEdgesAreTaken) {
  startConsole();
  moveCursor(25, 1);
  EXPECT_EQ(consoleGrid().printPosition(), (screen::Position{25, 1}));
  // An omitted row keeps the current one, so the position goes from 25, 1 to 25, 80.
  moveCursor(std::nullopt, 80);
  EXPECT_EQ(consoleGrid().printPosition(), (screen::Position{25, 80}));
  setColors(31, std::nullopt);
  // Foreground 31 is 16 + 15: the 16 becomes the top bit, 0x80, and the 15 the low four bits. The
  // omitted background stays at the black set by the start, which gives 0x8F.
  EXPECT_EQ(consoleGrid().textAttribute(), 0x8F);
  setColors(std::nullopt, std::nullopt, 15);
  EXPECT_EQ(consoleGrid().textAttribute(), 0x8F) << "the border alone changes no attribute";
}

TEST_F(ConsoleTest, StartSetsGreyOnBlackAndClaimsNothingBeforeTheFirstOperation) {
  startConsole();
  EXPECT_EQ(consoleGrid().textAttribute(), 0x07);
  EXPECT_EQ(consoleGrid().printPosition(), (screen::Position{1, 1}));
  EXPECT_FALSE(consoleUsed());
  clearScreen();
  EXPECT_TRUE(consoleUsed());
}

TEST_F(ConsoleTest, PrinterEchoGetsEveryByteOfCharacterOutput) {
  const struct {
    const char* name;
    bool echo;
    bool redirected;
    // The fit rule depends on where printing starts. From column 70 there are 11 cells left, too
    // few for 20 x's, so a line end goes to the printer before the text as well as after it.
    screen::Position start;
    std::string text;
    std::string printed;
  } cases[] = {
      {"echo off", false, false, {1, 1}, "AB", ""},
      {"each byte, then the line end", true, false, {1, 1}, "A\tB\a", "A\tB\a\r"},
      {"the fit rule's line end goes first",
       true,
       false,
       {4, 70},
       std::string(20, 'x'),
       "\r" + std::string(20, 'x') + "\r"},
      {"no echo while output is redirected", true, true, {1, 1}, "AB", ""},
  };
  for (const auto& c : cases) {
    resetConsoleForTesting();
    // The fake system lives through the whole table, so its printer bytes are emptied by hand for
    // each case.
    system.printed.clear();
    startConsole();
    setOutputRedirected(c.redirected);
    moveCursor(c.start.row, c.start.column);
    setPrinterEcho(c.echo);
    EXPECT_EQ(printerEcho(), c.echo);
    printLine(c.text);
    EXPECT_EQ(system.printed, c.printed) << c.name;
  }
}

TEST_F(ConsoleTest, BellSoundsTheBeepOnTheScreenOnly) {
  startConsole();
  clearScreen();
  // The string is a, bell, b, bell. Each bell sounds once and takes up no cell, so the two letters
  // end up side by side.
  printLine("a\ab\a");
  EXPECT_EQ(system.beeps, 2);
  EXPECT_EQ(row(1), "ab");
}

TEST_F(ConsoleTest, AnotherProgramsOutputLandsInTheGridAndTheRow25RuleFollows) {
  system.terminal = true;
  startConsole();
  EXPECT_TRUE(system.modesTakenOver);
  setColors(14, 1);
  clearScreen();
  // Starting on row 24, the other program's single line end is enough to leave the position on row
  // 25, the case that reclaimConsole has to handle.
  moveCursor(24, 1);
  releaseConsole();
  EXPECT_FALSE(system.modesTakenOver) << "the user's modes while the other program runs";
  teletypeOutput("        1 file(s) copied\r\n");
  EXPECT_EQ(consoleGrid().printPosition(), (screen::Position{25, 1}));
  EXPECT_EQ(row(24), "        1 file(s) copied");
  reclaimConsole();
  EXPECT_TRUE(system.modesTakenOver);
  // Taking the screen back with the position on row 25 scrolls the rows up by one: the copied text
  // moves from row 24 to 23, and printing goes on at 24, 1.
  EXPECT_EQ(consoleGrid().printPosition(), (screen::Position{24, 1})) << "the line end from row 25";
  EXPECT_EQ(row(23), "        1 file(s) copied");
  EXPECT_EQ(row(24), "");
}

TEST_F(ConsoleTest, ReportAndPromptThroughTheSystemStayOnTheScreenAsThePcShowedThem) {
  startConsole();
  setColors(14, 1);
  clearScreen();
  // Thirty lines are more than the screen holds, so it has scrolled and the last one stands on row
  // 23, just above the position. The report and the prompt then push it up three more rows, to row
  // 20.
  for (int line = 1; line <= 30; ++line) printLine("kept " + std::to_string(line));
  ASSERT_EQ(consoleGrid().printPosition(), (screen::Position{24, 1}));
  writeThroughSystem(
      "\r\nDisk full in line No line number in module VORAK    at address 1A2B:0042\r\n");
  writeThroughSystem("\r\nHit any key to return to system");
  writeThroughSystem("\r\n");
  EXPECT_EQ(system.standardOutput,
            "\r\nDisk full in line No line number in module VORAK    at address 1A2B:0042\r\n"
            "\r\nHit any key to return to system\r\n");
  EXPECT_EQ(row(20), "kept 30");
  EXPECT_EQ(row(21), "") << "the report's own line end leaves the blank row";
  EXPECT_EQ(row(22), "Disk full in line No line number in module VORAK    at address 1A2B:0042");
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(row(24), "Hit any key to return to system");
  EXPECT_EQ(row(25), "");
  EXPECT_EQ(consoleGrid().cell(22, 1).attribute, 0x1E);
  EXPECT_EQ(consoleGrid().printPosition(), (screen::Position{24, 1}));
}

// Each case has one reason why the text cannot be on the screen. The bytes must still arrive at
// the chosen stream, while the grid, which mirrors the screen, must not take them.
TEST_F(ConsoleTest, TextThroughTheSystemThatMissesTheScreenLeavesTheGridAlone) {
  const struct {
    const char* name;
    bool used;
    bool redirected;
    bool toError;
    bool errorIsConsole;
  } cases[] = {
      {"standard output redirected", true, true, false, true},
      {"standard error not the console", true, false, true, false},
      {"before the first screen operation", false, false, false, true},
  };
  for (const auto& c : cases) {
    resetConsoleForTesting();
    system.standardOutput.clear();
    system.standardError.clear();
    system.errorIsConsole = c.errorIsConsole;
    startConsole();
    setOutputRedirected(c.redirected);
    if (c.used) moveCursor(3, 1);
    const screen::Position before = consoleGrid().printPosition();
    writeThroughSystem("*Break*", c.toError);
    EXPECT_EQ(c.toError ? system.standardError : system.standardOutput, "*Break*") << c.name;
    EXPECT_EQ(row(3), "") << c.name;
    // The case without a screen operation starts at 1, 1, where stray text would miss row 3, so
    // there it is this check on the position that would catch it.
    EXPECT_EQ(consoleGrid().printPosition(), before) << c.name;
  }
}

TEST_F(ConsoleTest, StreamedLinesAreDrawnAtMostOncePerFrameInterval) {
  system.terminal = true;
  startConsole();
  clearScreen();
  syncConsole();
  const int afterSync = system.terminalWrites;
  for (int line = 0; line < 100'000; ++line) printLine("kept line " + std::to_string(line));
  EXPECT_LE(system.terminalWrites, afterSync + 1) << "the clock stood still: one frame at most";
  // Moves the clock 40 ms on, past the frame interval, so that the next printLine draws by itself
  // without a sync point.
  system.now += 40'000'000;
  printLine("one more");
  const int afterInterval = system.terminalWrites;
  EXPECT_GT(afterInterval, afterSync) << "a frame once the interval has passed";
  // The clock has not moved since the last frame, so this line stays undrawn until the sync, which
  // accounts for exactly one more write.
  printLine("last");
  syncConsole();
  EXPECT_EQ(system.terminalWrites, afterInterval + 1) << "a sync point draws what is left";
  syncConsole();
  EXPECT_EQ(system.terminalWrites, afterInterval + 1) << "nothing changed, nothing sent";
}

TEST_F(ConsoleTest, RestoreGivesTheTerminalBackAndCanRunTwice) {
  system.terminal = true;
  startConsole();
  setColors(14, 1);
  clearScreen();
  printLine("kept");
  restoreConsole();
  EXPECT_FALSE(system.modesTakenOver);
  const std::string sent = system.terminalBytes;
  EXPECT_NE(sent.find("\x1b[?25h"), std::string::npos) << "the cursor shown";
  // The reset sequence is four bytes long, so its last occurrence must begin four bytes before the
  // end. Anything sent after it would break the equality.
  EXPECT_EQ(sent.rfind("\x1b[0m"), sent.size() - 4) << "the attributes reset last";
  // The second call finds the modes already given back and must leave them so, with the grid's
  // cells and colours still readable afterwards.
  restoreConsole();
  EXPECT_FALSE(system.modesTakenOver);
  EXPECT_EQ(row(1), "kept") << "the cells stay";
  EXPECT_EQ(consoleGrid().cell(1, 1).attribute, 0x1E);
}

// Runs through starting, drawing, pausing, lending and ending in their usual order with no
// terminal set. The grid is still kept up to date, so row 1 can be read at the end although no
// byte was sent.
TEST_F(ConsoleTest, WithoutATerminalNothingIsDrawnAndNothingFails) {
  startConsole();
  setColors(14, 1);
  clearScreen();
  printLine("kept");
  pauseSeconds(1);
  releaseConsole();
  teletypeOutput("copied\r\n");
  reclaimConsole();
  writeThroughSystem("*Break*");
  restoreConsole();
  EXPECT_EQ(system.terminalWrites, 0);
  EXPECT_EQ(row(1), "kept");
}

}  // namespace
}  // namespace vorak
