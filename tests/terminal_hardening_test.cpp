// The terminal in a real pane against what users and other programs do to it: signals
// that end the program, the stop key, the signal keys, bytes from outside in messages, a
// chatty program left behind by the interpreter, a failure line at the bottom of the
// screen, and a start outside the terminal's foreground group.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/signal_list.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/scratch_dir.h"
#include "support/side_dir.h"
#include "support/terminal_cells.h"
#include "support/tmux_session.h"

namespace vorak::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* list = "*a\r\nb\r\n*c\r\n";
constexpr const char* filtered = "*a\r\n*c\r\n*c\r\n";
const std::vector<std::string> cleanEnvironment = {"-COMSPEC", "-NO87"};

// The screen's rows as one text, for failure messages.
std::string shown(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += "|" + row + "\n";
  return text;
}

// The environment of a run whose probe writes `mark` ("MARK", after what `before` says)
// where the next program, a shell's prompt, would write.
std::vector<std::string> markedEnvironment(const std::string& before = "") {
  std::vector<std::string> environment = cleanEnvironment;
  environment.push_back("TERM_PROBE_MARK=" + before + "MARK");
  return environment;
}

// Where the probe's mark landed, as row and column counted from 1; row 0 when it is not
// on the screen.
struct Mark {
  int row = 0;
  int column = 0;
  ShownCell cell;  // its first cell, in the colours the terminal gave it
};
Mark findMark(const TmuxSession& pane) {
  pane.waitForText("MARK", 5s);
  const ShownScreen screen = parseCapture(pane.tmux("capture-pane -p -e -N -t vorak"), 25, 80);
  for (int row = 0; row < static_cast<int>(screen.size()); ++row) {
    const auto& cells = screen[static_cast<std::size_t>(row)];
    for (std::size_t column = 0; column + 3 < cells.size(); ++column) {
      if (cells[column].glyph == U'M' && cells[column + 1].glyph == U'A' &&
          cells[column + 2].glyph == U'R' && cells[column + 3].glyph == U'K') {
        return {row + 1, static_cast<int>(column) + 1, cells[column]};
      }
    }
  }
  return {};
}

// Whether a cell shows in the terminal's own colours.
bool ownColours(const ShownCell& cell) {
  return cell.foreground == -1 && cell.background == -1 && !cell.blink;
}

// ---- Signals ------------------------------------------------------------------------

struct SignalCase {
  int signal;
  bool givesBack;  // false: the negative control, which no program can catch
};

TEST(SignalEnds, EachPutsTheModesCursorAndColoursBackAndEndsByItsSignal) {
  // The signals of a broken program and those from outside; SIGKILL is the control that
  // shows what the checks see when nothing is put back.
  const SignalCase cases[] = {
    {SIGSEGV, true},
    {SIGBUS, true},
    {SIGILL, true},
    {SIGTRAP, true},
    {SIGSYS, true},
    {SIGFPE, true},
    {SIGABRT, true},
    {SIGTERM, true},
    {SIGHUP, true},
    {SIGUSR1, true},
    {SIGUSR2, true},
    {SIGALRM, true},
    {SIGVTALRM, true},
    {SIGPROF, true},
    {SIGXCPU, true},
    {SIGIO, true},
#if VORAK_HAVE_SIGPWR
    {SIGPWR, true},
#endif
#if VORAK_HAVE_SIGSTKFLT
    {SIGSTKFLT, true},
#endif
    // The real-time signals, which nobody sends by name.
    {SIGRTMIN, true},
    {SIGRTMIN + 3, true},
    {SIGRTMAX, true},
    {SIGKILL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::signalName(c.signal));
    ScratchDir dir;
    dir.write("REVODER.CFG", config);
    dir.write("ABCBBS.ULS", list);
    // The cursor may stand anywhere: the mark goes on a row of its own.
    TmuxSession pane(dir.path(), VORAK_BINARY, {}, markedEnvironment("\r\n"));
    ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
    ASSERT_FALSE(pane.cursor().visible) << "the cursor shows during the notice";
    ASSERT_EQ(kill(pane.programPid(), c.signal), 0);
    const PaneResult result = pane.waitForEnd();
    ASSERT_TRUE(result.ended);
    EXPECT_FALSE(result.exited) << result.details;
    EXPECT_EQ(result.code, c.signal) << result.details;
    EXPECT_EQ(result.modesSame, c.givesBack) << result.details;
    EXPECT_EQ(pane.cursor().visible, c.givesBack);
    const Mark mark = findMark(pane);
    ASSERT_GT(mark.row, 0) << shown(pane.screen());
    EXPECT_EQ(ownColours(mark.cell), c.givesBack)
        << "the mark's colours " << mark.cell.foreground << " on " << mark.cell.background;
    EXPECT_EQ(dir.read("ABCBBS.ULS"), list);
  }
}

// A crash leaves the cursor where the other ends leave the shell: at the start of a line
// of its own below the rows the run used, so that the shell's text begins a row there.
TEST(CrashEnds, TheShellsTextBeginsARowBelowTheScreen) {
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    dir.write("REVODER.CFG", config);
    dir.write("ABCBBS.ULS", list);
    TmuxSession pane(dir.path(), VORAK_BINARY, {}, markedEnvironment());
    ASSERT_TRUE(pane.waitForText("ABCBBS.BAK")) << "no notice screen";
    ASSERT_EQ(kill(pane.programPid(), signal), 0);
    const PaneResult result = pane.waitForEnd();
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.code, signal) << result.details;
    EXPECT_TRUE(result.modesSame) << result.details;
    const Mark mark = findMark(pane);
    // The notice used all 25 rows (the clear made them blue): the line below them
    // scrolled the screen by one.
    EXPECT_EQ(mark.row, 25) << shown(pane.screen());
    EXPECT_EQ(mark.column, 1) << shown(pane.screen());
    EXPECT_TRUE(ownColours(mark.cell));
    const auto rows = pane.screen();
    EXPECT_NE(rows[0].find("Hallo"), std::string::npos) << "the notice stays: " << shown(rows);
    EXPECT_NE(rows[12].find("als ABCBBS.BAK"), std::string::npos) << shown(rows);
    EXPECT_EQ(dir.read("ABCBBS.ULS"), list);
  }
}

TEST(StopKey, OutputHeldByItDoesNotHoldTheEndBySignal) {
  ScratchDir dir;
  std::string big;
  for (int i = 0; i < 400000; ++i) big += "*kept line " + std::to_string(i) + "\r\n";
  dir.write("REVODER.CFG", config);
  dir.write("ABCBBS.ULS", big);
  TmuxSession pane(dir.path(), VORAK_BINARY, {}, cleanEnvironment);
  ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
  // The output held, then the pause ended and the run halted as the filter begins: the
  // filter no longer waits on a held terminal, so the halt keeps it from its end.
  pane.sendKeys("C-s");
  pane.sendKeys("x");
  pane.sendKeys("C-z");
  // Let the frame of the clear meet the held output.
  std::this_thread::sleep_for(1s);
  ASSERT_FALSE(pane.waitForEnd(0ms).ended) << "the filter ended first; make the list longer";
  ASSERT_EQ(kill(pane.programPid(), SIGTERM), 0);
  const PaneResult result = pane.waitForEnd(10s);
  ASSERT_TRUE(result.ended) << "held by the stopped output";
  EXPECT_FALSE(result.exited) << result.details;
  EXPECT_EQ(result.code, SIGTERM) << result.details;
  EXPECT_TRUE(result.modesSame) << result.details;
  EXPECT_TRUE(pane.cursor().visible);
}

TEST(StopKey, OutputHeldWhileTheFilterRunsIsDrawnWholeOnceLetGo) {
  std::string big;
  for (int i = 0; i < 1500000; ++i) big += "*kept line " + std::to_string(i) + "\r\n";
  // The screen of a run left alone, and of one whose output was held for a while.
  std::vector<std::string> screens[2];
  for (int held = 0; held < 2; ++held) {
    SCOPED_TRACE(held != 0 ? "held" : "left alone");
    ScratchDir dir;
    dir.write("REVODER.CFG", config);
    dir.write("ABCBBS.ULS", big);
    TmuxSession pane(dir.path(), VORAK_BINARY, {}, cleanEnvironment);
    ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
    pane.sendKeys("x");
    if (held != 0) {
      ASSERT_TRUE(pane.waitForText("*kept line")) << "the filter shows no line";
      pane.sendKeys("C-s");
      // Longer than a frame waits for room: frames are given up meanwhile.
      std::this_thread::sleep_for(3s);
      ASSERT_FALSE(pane.waitForEnd(0ms).ended) << "the filter ended first; make the list longer";
      pane.sendKeys("C-q");
    }
    const PaneResult result = pane.waitForEnd(60s);
    ASSERT_TRUE(result.ended);
    EXPECT_TRUE(result.exited) << result.details;
    EXPECT_EQ(result.code, 0) << result.details;
    EXPECT_TRUE(dir.read("ABCBBS.ULS") == big + "*kept line 1499999\r\n")
        << "the list is not whole";
    screens[held] = pane.screen();
  }
  EXPECT_EQ(screens[1], screens[0]) << shown(screens[1]) << "\nexpected\n" << shown(screens[0]);
}

// ---- Keys -----------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  const char* duringNotice;  // tmux key names sent while the notice pauses
  const char* afterwards;    // sent once the program has taken them; "" for none
  int signal;                // 0: exits with status 0; else ends by this signal
  const char* queued;        // what stays queued at the end
};

TEST(SignalKeys, EndThePauseAndKeepTypedKeysQueued) {
  const KeyCase cases[] = {
      {"the echo key ends the pause", "'C-\\'", "", 0, ""},
      {"a typed key stays through the echo key", "a 'C-\\'", "", 0, "a"},
      {"the halt key ends the pause; a further key lets go and is swallowed", "C-z", "w", 0, ""},
      // Where the system cannot put keys back into the queue (TIOCSTI), the releasing key
      // stays queued behind the typed one rather than the typed one being lost.
      {"a typed key stays through the halt; only the releasing key is swallowed", "a C-z", "w", 0,
       VORAK_HAVE_TIOCSTI ? "a" : "aw"},
      {"keys that come with the releasing key stay queued", "C-z", "wxy", 0, "xy"},
      {"a cursor key lets go as one key", "C-z", "Left", 0, ""},
      {"the break ends the pause and empties the queue", "a C-c", "", SIGINT, ""},
  };
  const std::string putBackWrong = keysPutBackWrongHere();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys typed in front of the releasing key are read and put back.
    const bool putBack =
        std::string_view(c.duringNotice).substr(0, 2) == "a " && *c.afterwards != 0;
    if (putBack && !putBackWrong.empty()) continue;
    ScratchDir dir;
    dir.write("REVODER.CFG", config);
    dir.write("ABCBBS.ULS", list);
    TmuxSession pane(dir.path(), VORAK_BINARY, {}, cleanEnvironment);
    ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
    pane.tmux(std::string("send-keys -t vorak ") + c.duringNotice);
    if (*c.afterwards != 0) {
      // Halted: the run does not go on without the further key.
      EXPECT_FALSE(pane.waitForEnd(2s).ended) << "the program did not halt";
      EXPECT_EQ(dir.read("ABCBBS.ULS"), list) << "the filter ran during the halt";
      pane.tmux(std::string("send-keys -t vorak ") + c.afterwards);
    }
    if (c.signal == SIGINT) {
      ASSERT_TRUE(pane.waitForText("Hit any key to return to system", 6s)) << shown(pane.screen());
      // The prompt empties the queue after a short pause; a key typed before that is
      // emptied away too, so one is typed until it is read. None of them is an "a".
      for (int attempt = 0; attempt < 40 && !pane.waitForEnd(300ms).ended; ++attempt) {
        pane.sendKeys("x");
      }
    }
    // The notice pauses for 8 seconds; a key that ends it ends it well before.
    const PaneResult result = pane.waitForEnd(6s);
    ASSERT_TRUE(result.ended) << "the pause was not cut short";
    EXPECT_EQ(result.exited, c.signal == 0) << result.details;
    EXPECT_EQ(result.code, c.signal == 0 ? 0 : c.signal) << result.details;
    EXPECT_TRUE(result.modesSame) << result.details;
    if (c.signal == SIGINT) {
      EXPECT_EQ(result.queuedKeys.find('a'), std::string::npos) << result.details;
    } else {
      EXPECT_EQ(result.queuedKeys, c.queued) << result.details;
    }
    if (c.signal == 0) {
      EXPECT_EQ(dir.read("ABCBBS.ULS"), filtered);
    }
  }
  if (!putBackWrong.empty()) {
    GTEST_SKIP() << "the typed key in front of a halt's releasing key is not checked: "
                 << putBackWrong;
  }
}

// A cursor key answers the prompt as one key: none of its bytes is left for the shell.
TEST(SignalKeys, ACursorKeyAnswersThePromptWhole) {
  ScratchDir dir;
  dir.write("REVODER.CFG", config);
  dir.write("ABCBBS.ULS", list);
  TmuxSession pane(dir.path(), VORAK_BINARY, {}, cleanEnvironment);
  ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
  pane.sendKeys("C-c");
  ASSERT_TRUE(pane.waitForText("Hit any key to return to system", 6s)) << shown(pane.screen());
  // Past the prompt's short pause, which empties the queue.
  std::this_thread::sleep_for(1s);
  pane.tmux("send-keys -t vorak Left");
  const PaneResult result = pane.waitForEnd(6s);
  ASSERT_TRUE(result.ended) << "the key did not answer the prompt";
  EXPECT_EQ(result.code, SIGINT) << result.details;
  EXPECT_EQ(result.queuedKeys, "") << result.details;
  EXPECT_EQ(dir.read("ABCBBS.ULS"), list);
}

// ---- Bytes from outside in messages ---------------------------------------------------

TEST(OutsideBytes, InTheFailureLineAreQuotedAndDriveNothing) {
  ScratchDir dir;
  dir.write("REVODER.CFG", "HOMEBBS \x1b]2;PWNED\a\x1b[2J\x1b#8\r\n");
  TmuxSession pane(dir.path(), VORAK_BINARY, {}, cleanEnvironment);
  const PaneResult result = pane.waitForEnd();
  ASSERT_TRUE(result.ended);
  EXPECT_TRUE(result.exited) << result.details;
  EXPECT_EQ(result.code, 64) << result.details;
  EXPECT_TRUE(pane.waitForText("vorak: \\033]2;PWNED\\007\\033[2J\\033#8.ULS: Bad file name", 5s))
      << shown(pane.screen());
  EXPECT_EQ(pane.tmux("display -p -t vorak '#{pane_title}'").find("PWNED"), std::string::npos);
  for (const auto& row : pane.screen()) {
    EXPECT_EQ(row.find("EEEEEEEE"), std::string::npos) << shown(pane.screen());
  }
}

// ---- The interpreter's output ---------------------------------------------------------

TEST(InterpreterOutput, EndsWithTheInterpreterThoughAProgramLeftBehindWritesOn) {
  ScratchDir dir;
  SideDir side;
  dir.write("REVODER.CFG", config);
  dir.write("ABCBBS.ULS", list);
  const std::string interpreter = side.script(
      "chatty.sh", std::string(VORAK_CMD_BINARY).insert(0, "\"") +
                       "\" \"$@\"\nstatus=$?\nsetsid yes >&1 2>/dev/null &\nexit $status\n");
  TmuxSession pane(dir.path(), VORAK_BINARY, {}, {"-NO87", "COMSPEC=" + interpreter});
  ASSERT_TRUE(pane.waitForText("Hallo", 30s)) << "the run did not go on after the interpreter";
  pane.sendKeys("x");
  const PaneResult result = pane.waitForEnd();
  ASSERT_TRUE(result.ended);
  EXPECT_TRUE(result.exited) << result.details;
  EXPECT_EQ(result.code, 0) << result.details;
  EXPECT_EQ(dir.read("ABCBBS.ULS"), filtered);
  EXPECT_EQ(dir.read("ABCBBS.BAK"), list);
}

// ---- The failure line -----------------------------------------------------------------

TEST(FailureLine, StandsBelowTheScreenInTheTerminalsColoursBeforeThePrompt) {
  // A home BBS of nine letters: its names cannot be opened, and the run fails after
  // the notice, with the screen full.
  ScratchDir dir;
  dir.write("REVODER.CFG", "HOMEBBS abcdefghi\r\n");
  dir.write("ABCDEFGHI.ULS", list);
  TmuxSession pane(dir.path(), VORAK_BINARY, {}, markedEnvironment());
  ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
  pane.sendKeys("x");
  const PaneResult result = pane.waitForEnd();
  ASSERT_TRUE(result.ended);
  EXPECT_EQ(result.code, 64) << result.details;
  const Mark mark = findMark(pane);
  ASSERT_GT(mark.row, 1) << shown(pane.screen());
  EXPECT_EQ(mark.column, 1) << "the prompt does not start a row of its own";
  EXPECT_TRUE(ownColours(mark.cell));
  const auto rows = pane.screen();
  // The line may take more than one row: it begins on the row that begins "vorak: ".
  auto first = static_cast<std::size_t>(mark.row - 2);
  while (first > 0 && rows[first].rfind("vorak: ", 0) != 0) --first;
  std::string line;
  for (auto row = first; row <= static_cast<std::size_t>(mark.row - 2); ++row) line += rows[row];
  EXPECT_EQ(line.rfind("vorak: ABCDEFGHI.", 0), 0u) << shown(rows);
  EXPECT_NE(line.find("Bad file name (a name has at most 8 characters"), std::string::npos)
      << shown(rows);
  const ShownScreen cells = parseCapture(pane.tmux("capture-pane -p -e -N -t vorak"), 25, 80);
  EXPECT_TRUE(ownColours(cells[first][0]));
}

// ---- A start outside the foreground group ---------------------------------------------

// Started outside the terminal's foreground process group (timeout runs its child in a
// group of its own), the run goes on without drawing and leaves the modes to the group
// that has the terminal; with timeout --foreground it draws as ever.
TEST(BackgroundStart, DrawsNothingAndLeavesTheModesToTheForegroundGroup) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool drawn;
  } cases[] = {{"in a group of its own", {"60", VORAK_BINARY}, false},
               {"in the foreground group", {"--foreground", "60", VORAK_BINARY}, true}};
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("REVODER.CFG", config);
    dir.write("ABCBBS.ULS", list);
    TmuxSession pane(dir.path(), "/usr/bin/timeout", c.arguments, cleanEnvironment);
    EXPECT_EQ(pane.waitForText("Hallo", c.drawn ? 20s : 3s), c.drawn)
        << c.name << shown(pane.screen());
    const PaneResult result = pane.waitForEnd();
    ASSERT_TRUE(result.ended) << c.name;
    EXPECT_TRUE(result.exited) << c.name << result.details;
    EXPECT_EQ(result.code, 0) << c.name << result.details;
    EXPECT_TRUE(result.modesSame) << c.name << result.details;
    EXPECT_EQ(dir.read("ABCBBS.ULS"), filtered) << c.name;
  }
}

}  // namespace
}  // namespace vorak::testing
