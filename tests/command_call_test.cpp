// The command interpreter call: runCommand's checks, search and hand-over, with real runs
// of a recording interpreter and of vorak-cmd.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/layer.h"
#include "platform/process.h"
#include "platform/requests.h"
#include "screen/screen_grid.h"
#include "services/command_call.h"
#include "services/console.h"
#include "services/run_error.h"
#include "support/child_process.h"
#include "support/decorators.h"
#include "support/recording_interpreter.h"
#include "support/scratch_dir.h"
#include "support/test_os.h"

namespace vorak {
using namespace vorak::services;
namespace {

namespace fs = std::filesystem;
using platform::SpawnOutcome;
using testing::placeRecorder;
using testing::readRecord;
using testing::ScratchDir;

// ---- runCommand ------------------------------------------------------------------

// The keyboard watch's hand-over, written to `calls`.
class LoggedRequests final : public platform::Requests {
 public:
  // Keeps a reference, not a copy, so the vector must outlive this object.
  explicit LoggedRequests(std::vector<std::string>& calls) : calls_(calls) {}
  void installKeyboardWatch() override { calls_.push_back("installKeyboardWatch"); }
  void removeKeyboardWatch() override { calls_.push_back("removeKeyboardWatch"); }
  // The queries answer that nothing is waiting and write no entry, so the log holds installs and
  // removals alone, however often the code under test asks.
  bool requestPending() override { return false; }
  bool takeBreakRequest() override { return false; }
  bool takeHaltRequest() override { return false; }
  bool takeEchoRequest() override { return false; }
  bool breakPending() override { return false; }
  int takeEndRequest() override { return 0; }

 private:
  std::vector<std::string>& calls_;
};

// The starts of the interpreter, written to `calls`; one can be made to fail as the
// system would refuse it.
class LoggedSpawns final : public testing::ProcessDecorator {
 public:
  // Shares one vector with LoggedRequests, which is what lets a test check the order of the start
  // against the removal and return of the keyboard watch.
  explicit LoggedSpawns(std::vector<std::string>& calls) : calls_(calls) {}
  // Empty lets the start go through to the real layer; a value is returned instead of starting
  // anything.
  std::optional<SpawnOutcome> refusal;
  SpawnOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::function<void(std::string_view)>& output) override {
    // The entry is written before the refusal is looked at, so a refused start shows in the log
    // too. An empty `output` function means that the program keeps its own streams.
    calls_.push_back(output ? "runProgram to the grid" : "runProgram to the streams");
    if (refusal) return *refusal;
    return ProcessDecorator::runProgram(program, arguments, output);
  }

 private:
  std::vector<std::string>& calls_;
};

// The test layer, with the executable's directory chosen by the test and the hand-over
// calls written to a log.
class CommandOs : public testing::TestOs {
 public:
  // Declared before the two loggers because they take a reference to it while they are
  // constructed; moving it below them would hand them a vector that does not exist yet.
  std::vector<std::string> calls;
  LoggedRequests requests{calls};
  LoggedSpawns spawns{calls};

 private:
  // Declared after the objects they put in force, so they are constructed later and destroyed
  // earlier: a logger is never gone while its replacement still stands.
  platform::Replaced<platform::Requests> requestsInForce_{requests};
  platform::Replaced<platform::Process> spawnsInForce_{spawns};
};

// A fresh scratch directory and console, and the layer above in force, with COMSPEC
// naming the recording interpreter.
class RunCommandTest : public ::testing::Test {
 protected:
  // The console is reached through free functions, so its state outlives a test; it is reset here
  // as well as in TearDown. Output is set as not redirected because the expected hand-over sends
  // the interpreter's output to the grid.
  void SetUp() override {
    system_.ownEnvironment = true;
    system_.environmentStrings = {"PATH=/usr/bin:/bin", "COMSPEC=" + recorder_};
    system_.executableDirectoryAnswer = (scratch_.path() / "bin").string();
    resetConsoleForTesting();
    startConsole();
    setOutputRedirected(false);
    // Leaves a blank grid with the print position at (1, 1), from which the tests count their
    // rows.
    clearScreen();
  }
  void TearDown() override { resetConsoleForTesting(); }

  // Must stay above `recorder_`, whose initializer asks it for its path.
  ScratchDir scratch_;
  CommandOs system_;
  std::string recorder_ = (scratch_.path() / "REC").string();
};

// The characters of row `row` of the console's grid, blanks at the end cut off.
std::string rowText(int row) {
  // Rows count from 1, but the cells of a row are indexed from 0.
  std::string text;
  const screen::Cell* cells = consoleGrid().rowCells(row);
  for (int column = 0; column < screen::ScreenGrid::columns; ++column) {
    text += static_cast<char>(cells[column].character);
  }
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps round to 0, so the result is
  // the empty string and not an error.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

screen::Position printPosition() { return consoleGrid().printPosition(); }

// The exact log of one run with output to the grid. It is compared whole, so a missing, doubled or
// misplaced call fails: the watch must be off before the interpreter starts and back on after it
// ends.
const std::vector<std::string> handOver = {"removeKeyboardWatch", "runProgram to the grid",
                                           "installKeyboardWatch"};

// The limit is on the length of the whole command text. The copy command takes 14 characters
// besides the two names, so a name of 55 gives 14 + 110 = 124, which runs, and one of 56 gives
// 126, which is refused. As such a command always has an even length, 125 is tried with a plain
// run of letters.
TEST_F(RunCommandTest, PassesTheCommandTextAsOneArgumentUpTo124Characters) {
  placeRecorder(recorder_);
  const auto commandFor = [](const std::string& home) {
    return "copy " + home + ".ULS " + home + ".BAK";
  };
  const struct {
    const char* what;
    std::string text;
    bool runs;
  } rows[] = {
      {"homeBbs ABCBBS", commandFor("ABCBBS"), true},
      {"homeBbs empty", commandFor(""), true},
      {"homeBbs with a blank", commandFor("A B"), true},
      {"homeBbs of 55 characters", commandFor(std::string(55, 'H')), true},
      {"homeBbs of 56 characters", commandFor(std::string(56, 'H')), false},
      {"124 characters", std::string(124, 'c'), true},
      {"125 characters", std::string(125, 'c'), false},
  };
  // These two check the table itself: if the helper built another text, the rows would no longer
  // stand at the limit they are named for.
  ASSERT_EQ(rows[0].text, "copy ABCBBS.ULS ABCBBS.BAK");
  ASSERT_EQ(rows[3].text.size(), 124u);
  for (const auto& row : rows) {
    // Without this a record left by the row before would pass for a start made by this one.
    fs::remove("RECORD.ARGS");
    system_.calls.clear();
    // Stays empty when nothing is raised, so the comparison with 5 below also fails for a call
    // that simply returns.
    std::optional<int> raised;
    try {
      runCommand(row.text);
    } catch (const RunError& error) {
      raised = error.number();
    }
    auto record = readRecord();
    if (row.runs) {
      EXPECT_FALSE(raised) << row.what << ": raised " << raised.value_or(0);
      ASSERT_TRUE(record) << row.what;
      // The text arrives as a single argument after /C, blanks included; splitting it at the
      // blanks would give a longer list.
      EXPECT_EQ(record->arguments, (std::vector<std::string>{recorder_, "/C", row.text}))
          << row.what;
      EXPECT_EQ(system_.calls, handOver) << row.what;
    } else {
      EXPECT_EQ(raised, 5) << row.what;
      EXPECT_FALSE(record) << row.what << ": an interpreter was started";
      // An empty log means the length is checked before the keyboard watch is given up, so a
      // refused text has nothing to take back.
      EXPECT_TRUE(system_.calls.empty()) << row.what << ": something was lent";
    }
  }
}

// With no text there is no /C either: the record holds the program's own name and nothing more.
TEST_F(RunCommandTest, AnEmptyTextStartsTheInterpreterWithNoArguments) {
  placeRecorder(recorder_);
  runCommand("");
  auto record = readRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{recorder_});
}

// The name must match in case, from the first character and with its equals sign directly after
// it; the first match wins. Each row that misses one of these falls back to the default beside the
// program, so all three places hold a recorder and the record tells which one ran.
TEST_F(RunCommandTest, FindsTheInterpreterByTheFirstExactComspecString) {
  placeRecorder(recorder_);
  placeRecorder("OTHER");
  placeRecorder("bin/vorak-cmd");
  const std::string other = (scratch_.path() / "OTHER").string();
  // Built from the same directory that SetUp gives as the executable's, since the default is
  // looked for there.
  const std::string byDefault = (scratch_.path() / "bin" / "vorak-cmd").string();
  const struct {
    const char* what;
    std::vector<std::string> environment;
    std::string runs;
  } rows[] = {
      {"COMSPEC among others", {"PATH=/bin", "COMSPEC=" + recorder_, "HOME=/root"}, recorder_},
      {"the first of two", {"COMSPEC=" + other, "COMSPEC=" + recorder_}, other},
      {"a relative path, unchanged", {"COMSPEC=OTHER"}, "OTHER"},
      {"lower case is not it", {"comspec=" + recorder_}, byDefault},
      {"mixed case is not it", {"ComSpec=" + recorder_}, byDefault},
      {"a longer name is not it", {"COMSPECX=" + recorder_}, byDefault},
      {"a blank before it is not it", {" COMSPEC=" + recorder_}, byDefault},
      {"the name without its sign is not it", {"COMSPEC"}, byDefault},
      {"no environment at all", {}, byDefault},
  };
  for (const auto& row : rows) {
    fs::remove("RECORD.ARGS");
    system_.environmentStrings = row.environment;
    runCommand("copy A.ULS A.BAK");
    auto record = readRecord();
    ASSERT_TRUE(record) << row.what;
    // Stops here rather than read element 0 of an empty list below.
    ASSERT_FALSE(record->arguments.empty()) << row.what;
    // The program's own name is compared as text, so the relative "OTHER" must come through as
    // written and not as a full path.
    EXPECT_EQ(record->arguments[0], row.runs) << row.what;
  }
}

// Uses the real vorak-cmd in place of the recorder. There is no COMSPEC in the environment, so the
// search has to end at the executable's directory, which is set to where that binary was built.
TEST_F(RunCommandTest, TheDefaultIsVorakCmdBesideTheProgram) {
  system_.environmentStrings = {"PATH=/usr/bin:/bin"};
  system_.executableDirectoryAnswer = fs::path(VORAK_CMD_BINARY).parent_path().string();
  scratch_.write("ABCBBS.ULS", "* kept\r\ndropped\r\n");

  runCommand("copy ABCBBS.ULS ABCBBS.BAK");

  // The copy is byte for byte: the line without a star is still there, so no star-line filter has
  // a part in this command.
  EXPECT_EQ(scratch_.read("ABCBBS.BAK"), "* kept\r\ndropped\r\n");
  EXPECT_EQ(system_.calls, handOver);
  // Its count line reached the grid from the print position.
  EXPECT_EQ(rowText(1), "        1 file(s) copied");
  // The count line ended with a line end, which took the position from row 1 to the start of row
  // 2.
  EXPECT_EQ(printPosition(), (screen::Position{2, 1}));
}

// Both output streams of the interpreter go into the same grid, one after the other from where
// printing stood. ABC takes columns 5 to 7 of row 3, DEF starts row 4, and GH from the error
// stream follows in columns 4 and 5, which leaves the position at (4, 6).
TEST_F(RunCommandTest, TheInterpretersOutputGoesIntoTheGridFromThePrintPosition) {
  placeRecorder(recorder_);
  moveCursor(3, 5);
  // The doubled backslashes put a backslash and a letter into the command text, not real control
  // bytes; the recorder makes the CR and LF from them when it writes.
  runCommand("out:ABC\\r\\nDEF err:GH");
  EXPECT_EQ(rowText(3), "    ABC");
  EXPECT_EQ(rowText(4), "DEFGH");
  EXPECT_EQ(printPosition(), (screen::Position{4, 6}));
}

TEST_F(RunCommandTest, OutputLeftOnTheBottomRowEndsWithALineEnd) {
  placeRecorder(recorder_);
  moveCursor(24, 1);
  runCommand("out:LAST\\r\\n");
  // The line feed took the position to row 25; taking the screen back scrolled the
  // viewport once and put it on row 24.
  EXPECT_EQ(rowText(23), "LAST");
  EXPECT_EQ(rowText(24), "");
  EXPECT_EQ(printPosition(), (screen::Position{24, 1}));
}

// A failed start must add no line end and no text. The check needs a system that really refuses to
// start a missing file, so it is skipped with the reason where that does not hold.
TEST_F(RunCommandTest, AnInterpreterThatCannotStartLeavesThePrintPositionAndTheCells) {
  if (const std::string why = testing::startsAreNotRefusedHere(); !why.empty()) GTEST_SKIP() << why;
  system_.environmentStrings = {"COMSPEC=" + (scratch_.path() / "NOFILE").string()};
  printLine("before");
  // A place that is neither the home position nor the start of a row, so that a stray line end or
  // a reset would show.
  moveCursor(7, 9);
  try {
    runCommand("copy A.ULS A.BAK");
    // Does not end the test, so the position and the cells are still checked after a call that
    // raised nothing.
    ADD_FAILURE() << "nothing raised";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 5);
  }
  EXPECT_EQ(printPosition(), (screen::Position{7, 9}));
  EXPECT_EQ(rowText(1), "before");
  // Goes on to the last row, 25, which lies outside the part that scrolls on a line end.
  for (int row = 2; row <= screen::ScreenGrid::rows; ++row) {
    EXPECT_EQ(rowText(row), "") << "row " << row;
  }
}

// Rows with an empty `refusal` go to the real system; the others get their answer from
// LoggedSpawns, which returns before it touches a file, so no recorder is placed for them. Lack of
// memory raises 7, and the other causes raise 5.
TEST_F(RunCommandTest, ARefusedStartRaisesAfterEverythingIsTakenBack) {
  scratch_.write("TEXT.TXT", "no program\n");
  const struct {
    const char* what;
    std::string comspec;
    std::optional<SpawnOutcome> refusal;
    int error;
  } rows[] = {
      {"COMSPEC names no file", "COMSPEC=" + (scratch_.path() / "NOFILE").string(), {}, 5},
      {"COMSPEC names a file that is no program", "COMSPEC=TEXT.TXT", {}, 5},
      {"the system lacks memory", "COMSPEC=" + recorder_, SpawnOutcome::noMemory, 7},
      {"the system refuses for another reason", "COMSPEC=" + recorder_, SpawnOutcome::refused, 5},
  };
  // The first two are refused by the system itself.
  const std::string notRefused = testing::startsAreNotRefusedHere();
  for (const auto& row : rows) {
    // Leaves out just the rows that depend on the real system; the answers made up by LoggedSpawns
    // can be checked anywhere.
    if (!row.refusal && !notRefused.empty()) continue;
    system_.environmentStrings = {row.comspec};
    // Set for each row, also when empty: that takes away the refusal of the row before.
    system_.spawns.refusal = row.refusal;
    system_.calls.clear();
    try {
      runCommand("copy A.ULS A.BAK");
      ADD_FAILURE() << row.what << ": nothing raised";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), row.error) << row.what;
      EXPECT_EQ(error.text(), errorText(row.error)) << row.what;
    }
    // The same log as for a run that succeeds: the keyboard watch comes back although nothing was
    // started. Leaving it off after an error would fail here.
    EXPECT_EQ(system_.calls, handOver) << row.what;
  }
  // Comes after the loop so that the rows which can be checked have been, while the report still
  // says that some were left out.
  if (!notRefused.empty()) {
    GTEST_SKIP() << "the refusals by the system are not checked: " << notRefused;
  }
}

// With redirected output the start gets no output function, so nothing is collected for the grid.
// The keyboard watch is still handed over and taken back in the same order.
TEST_F(RunCommandTest, WithRedirectedOutputTheInterpreterWritesToTheStreams) {
  placeRecorder(recorder_);
  setOutputRedirected(true);
  runCommand("copy A.ULS A.BAK");
  EXPECT_EQ(system_.calls,
            (std::vector<std::string>{"removeKeyboardWatch", "runProgram to the streams",
                                      "installKeyboardWatch"}));
}

}  // namespace
}  // namespace vorak
