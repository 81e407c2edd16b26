// What a user is told when a run cannot do its work: for each failure a person meets in a
// real host directory, the whole run of the built program, its status, the one line on
// standard error that says why in the system's own words (beside vorak-cmd's line where
// the copy itself failed), and exactly which files changed: none where the run stopped
// before the copy, the new backup where the copy ran.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/side_dir.h"

namespace vorak::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* typicalConfig = "AX25 MYCALL xyz\r\nHOMEBBS abcbbs\r\n";
constexpr const char* dosList = "*A\r\nB\r\n*C\r\nD\r\n";
constexpr const char* copiedOne = "        1 file(s) copied\r\n";
constexpr const char* copiedNone = "        0 file(s) copied\r\n";

// What a directory holds: each name with its bytes ("<directory>" for a directory).
using Files = std::map<std::string, std::string>;

Files filesIn(const fs::path& directory) {
  Files files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_directory() ? "<directory>" : readAll(entry.path());
  }
  return files;
}

// Which interpreter the run has.
enum class Interpreter {
  watched,      // vorak-cmd beside vorak, reached through COMSPEC by a script that notes its start
  missing,      // COMSPEC names a file that does not exist
  notAProgram,  // COMSPEC names a file that may not be run
  empty,        // COMSPEC is there, and empty
  killed,       // COMSPEC names an interpreter that a signal ends before it copies
  bareName,     // COMSPEC is a name without a directory, as PATH would find it
  none,         // no COMSPEC, and no vorak-cmd beside vorak
};

struct Row {
  const char* name;
  Files before;                                  // the host directory's files
  std::function<void(const fs::path&)> prepare;  // anything else, once they are written
  bool asOtherUser = false;  // run as a user whom file modes stop (nobody, under root)
  Interpreter interpreter = Interpreter::watched;
  int status;
  // Standard error, whole; "%S" stands for the folder of the test's own files and "%P" for
  // the folder of the programs.
  std::string standardError;
  bool copyRan;                                               // whether an interpreter was started
  std::map<std::string, std::optional<std::string>> changes;  // files made or changed
  std::string standardOutputHolds;  // a line standard output must hold, if any
};

// Makes the file `name` of the host directory read-only.
std::function<void(const fs::path&)> readOnly(const std::string& name, mode_t mode = 0444) {
  return [name, mode](const fs::path& host) { ::chmod((host / name).c_str(), mode); };
}

const Row rows[] = {
    // A list in Unix form would be read as one line and written out twice: refused before
    // the copy, with the way to convert it.
    {"ListInUnixForm",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", "*A\nB\n*C\nD\n"}},
     {},
     false,
     Interpreter::watched,
     75,
     "vorak: ABCBBS.ULS: Path/File access error (its lines end in LF alone, the Unix way; "
     "convert it with unix2dos ABCBBS.ULS)\n",
     false,
     {},
     ""},
    {"ListInUnixFormInLowerCase",
     {{"REVODER.CFG", typicalConfig}, {"abcbbs.uls", "*A\nB\n"}},
     {},
     false,
     Interpreter::watched,
     75,
     "vorak: ABCBBS.ULS (abcbbs.uls): Path/File access error (its lines end in LF alone, the "
     "Unix way; convert it with unix2dos abcbbs.uls)\n",
     false,
     {},
     ""},
    // Only the readable text counts: a CR behind the 1Ah does not make it a DOS text.
    {"ListInUnixFormBeforeItsCtrlZ",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", "*A\nB\n\x1a\r\n"}},
     {},
     false,
     Interpreter::watched,
     75,
     "vorak: ABCBBS.ULS: Path/File access error (its lines end in LF alone, the Unix way; "
     "convert it with unix2dos ABCBBS.ULS)\n",
     false,
     {},
     ""},
    // A list of CR LF lines with a LF inside one keeps the reading of DOS text: the LF
    // stays in its line.
    {"StrayLineFeedInADosList",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", "*A\nB\r\nC\r\nD\r\n"}},
     {},
     false,
     Interpreter::watched,
     0,
     "",
     true,
     {{"ABCBBS.BAK", "*A\nB\r\nC\r\nD\r\n"}, {"ABCBBS.ULS", "*A\nB\r\nD\r\n"}},
     copiedOne},
    // A list its user may not write: the copy runs and makes the backup, the rewrite is
    // refused, and the line says why.
    {"ReadOnlyList",
     {{"REVODER.CFG", typicalConfig}, {"abcbbs.uls", dosList}},
     readOnly("abcbbs.uls"),
     true,
     Interpreter::watched,
     75,
     "vorak: ABCBBS.ULS (abcbbs.uls): Path/File access error (Permission denied)\n",
     true,
     {{"ABCBBS.BAK", dosList}},
     copiedOne},
    // A list its user may not read: vorak-cmd says so, and so does the check of the copy.
    {"UnreadableList",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", dosList}},
     readOnly("ABCBBS.ULS", 0200),
     true,
     Interpreter::watched,
     75,
     "Access denied - ABCBBS.ULS: Permission denied\r\n"
     "vorak: ABCBBS.ULS: Path/File access error (Permission denied; ABCBBS.ULS was left "
     "unchanged)\n",
     true,
     {},
     copiedNone},
    // An old backup its user may not replace: vorak-cmd's line, then VORAK's.
    {"ReadOnlyOldBackup",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", dosList}, {"ABCBBS.BAK", "*old\r\n"}},
     readOnly("ABCBBS.BAK"),
     true,
     Interpreter::watched,
     75,
     "Access denied - ABCBBS.BAK: Permission denied\r\n"
     "vorak: ABCBBS.BAK: Path/File access error (no copy of ABCBBS.ULS was made; ABCBBS.ULS "
     "was left unchanged)\n",
     true,
     {},
     copiedNone},
    // An interpreter that a signal ended (the break key reaches it too): no copy, and why.
    {"InterpreterEndedByASignal",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::killed,
     75,
     "vorak: ABCBBS.BAK: Path/File access error (no copy of ABCBBS.ULS was made (the command "
     "interpreter was ended by SIGTERM); ABCBBS.ULS was left unchanged)\n",
     false,
     {},
     ""},
    // The interpreter cannot be started: which one, and why.
    {"InterpreterNamedByComspecIsMissing",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::missing,
     5,
     "vorak: %S/NO-SUCH-CMD: Illegal function call (no such file: the command interpreter "
     "COMSPEC names)\n",
     false,
     {},
     ""},
    {"InterpreterBesideVorakIsMissing",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::none,
     5,
     "vorak: %P/vorak-cmd: Illegal function call (no such file: the command interpreter)\n",
     false,
     {},
     ""},
    {"InterpreterIsNoProgram",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::notAProgram,
     5,
     "vorak: %S/NOT-A-PROGRAM: Illegal function call (Permission denied: the command "
     "interpreter COMSPEC names)\n",
     false,
     {},
     ""},
    {"InterpreterNamedByAnEmptyComspec",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::empty,
     5,
     "vorak: Illegal function call (COMSPEC is empty, and names no command interpreter)\n",
     false,
     {},
     ""},
    {"InterpreterNamedByComspecWithoutADirectory",
     {{"REVODER.CFG", typicalConfig}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::bareName,
     5,
     "vorak: vorak-cmd: Illegal function call (no such file: the command interpreter COMSPEC "
     "names (a path; PATH is not searched))\n",
     false,
     {},
     ""},
    // No home BBS: the names are ".ULS" and ".BAK", the copy finds nothing (vorak-cmd's
    // line), and the line says what REVODER.CFG lacks.
    {"NoHomeBbsRecord",
     {{"REVODER.CFG", "AX25 MYCALL xyz\r\n"}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::watched,
     64,
     "File not found - .ULS\r\n"
     "vorak: .BAK: Bad file name (REVODER.CFG gave no home BBS: no HOMEBBS record with HO in "
     "upper case)\n",
     true,
     {},
     copiedNone},
    {"HomeBbsRecordInLowerCase",
     {{"REVODER.CFG", "AX25 MYCALL xyz\r\nhomebbs abcbbs\r\n"}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::watched,
     64,
     "File not found - .ULS\r\n"
     "vorak: .BAK: Bad file name (REVODER.CFG gave no home BBS: no HOMEBBS record with HO in "
     "upper case)\n",
     true,
     {},
     copiedNone},
    {"HomeBbsRecordWithoutAName",
     {{"REVODER.CFG", "AX25 MYCALL xyz\r\nHOMEBBS\r\n"}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::watched,
     64,
     "File not found - .ULS\r\n"
     "vorak: .BAK: Bad file name (REVODER.CFG gave no home BBS: its HOMEBBS record has no name "
     "after a blank (a TAB is no blank))\n",
     true,
     {},
     copiedNone},
    {"HomeBbsAfterATab",
     {{"REVODER.CFG", "AX25 MYCALL xyz\r\nHOMEBBS\tabcbbs\r\n"}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::watched,
     64,
     "File not found - .ULS\r\n"
     "vorak: .BAK: Bad file name (REVODER.CFG gave no home BBS: its HOMEBBS record has no name "
     "after a blank (a TAB is no blank))\n",
     true,
     {},
     copiedNone},
    {"HomeBbsAfterTwoBlanks",
     {{"REVODER.CFG", "AX25 MYCALL xyz\r\nHOMEBBS  abcbbs\r\n"}, {"ABCBBS.ULS", dosList}},
     {},
     false,
     Interpreter::watched,
     53,
     "vorak:  ABCBBS.BAK: File not found (REVODER.CFG's home BBS begins with a blank)\n",
     true,
     {{"ABCBBS.BAK", dosList}},
     "        1 file(s) copied"},
    // REVODER.CFG that is a directory.
    {"ConfigurationIsADirectory",
     {{"ABCBBS.ULS", dosList}},
     [](const fs::path& host) { fs::create_directory(host / "REVODER.CFG"); },
     false,
     Interpreter::watched,
     75,
     "vorak: REVODER.CFG: Path/File access error (Is a directory)\n",
     false,
     {},
     ""},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// `text` with the two folders put in for their marks.
std::string withFolders(std::string text, const std::string& side, const std::string& programs) {
  for (const auto& [mark, folder] :
       {std::pair{std::string("%S"), side}, {std::string("%P"), programs}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), folder);
      at += folder.size();
    }
  }
  return text;
}

class FailureReason : public ::testing::TestWithParam<Row> {};

TEST_P(FailureReason, SaysWhyAndChangesOnlyWhatTheRunReached) {
  const Row& row = GetParam();
  // The rows whose interpreter the system refuses to start.
  if (row.interpreter != Interpreter::watched) {
    if (const std::string why = startsAreNotRefusedHere(); !why.empty()) GTEST_SKIP() << why;
  }
  ScratchDir host;
  for (const auto& [name, bytes] : row.before) host.write(name, bytes);
  if (row.prepare) row.prepare(host.path());
  if (row.asOtherUser && ::geteuid() == 0) {
    // Root passes every file mode: the run is made as nobody, in a directory nobody may
    // write, on files nobody owns.
    ::chmod(host.path().c_str(), 0777);
    for (const auto& [name, bytes] : row.before) {
      ASSERT_EQ(::chown((host.path() / name).c_str(), otherUserId, otherUserId), 0) << name;
    }
  }

  // vorak runs the vorak-cmd beside it: the two go together where every user reaches them.
  std::vector<std::string> programList{VORAK_BINARY};
  if (row.interpreter != Interpreter::none) programList.push_back(VORAK_CMD_BINARY);
  const ProgramCopies programs(programList);
  const std::string programsFolder = fs::path(programs.path("vorak")).parent_path().string();
  SideDir side;
  ::chmod(side.path().c_str(), 0777);
  const std::string startMark = side.file("STARTED");
  std::vector<std::string> environment{"-NO87"};
  switch (row.interpreter) {
    case Interpreter::watched:
      environment.push_back(
          "COMSPEC=" + side.script("COMSPEC.SH", "echo started >>'" + startMark + "'\nexec '" +
                                                     programs.path("vorak-cmd") + "' \"$@\"\n"));
      break;
    case Interpreter::missing:
      environment.push_back("COMSPEC=" + side.file("NO-SUCH-CMD"));
      break;
    case Interpreter::notAProgram:
      environment.push_back("COMSPEC=" + side.script("NOT-A-PROGRAM", "exit 0\n"));
      ::chmod(side.file("NOT-A-PROGRAM").c_str(), 0644);
      break;
    case Interpreter::killed:
      environment.push_back("COMSPEC=" + side.script("KILLED.SH", "kill -TERM $$\n"));
      break;
    case Interpreter::empty:
      environment.push_back("COMSPEC=");
      break;
    case Interpreter::bareName:
      environment.push_back("COMSPEC=vorak-cmd");
      break;
    case Interpreter::none:
      environment.push_back("-COMSPEC");
      break;
  }

  const Files before = filesIn(host.path());
  const auto command = row.asOtherUser ? asOtherUser(programs.path("vorak"), {})
                                       : std::vector<std::string>{programs.path("vorak")};
  const ProgramRun run =
      runProgram(host.path(), command.front(), {command.begin() + 1, command.end()}, environment);

  EXPECT_TRUE(run.exited) << "ended by signal " << run.code;
  EXPECT_EQ(run.code, row.status) << run.standardError;
  EXPECT_EQ(run.standardError,
            withFolders(row.standardError, side.path().string(), programsFolder));
  EXPECT_EQ(fs::exists(startMark), row.copyRan) << "whether an interpreter was started";
  if (!row.standardOutputHolds.empty()) {
    EXPECT_NE(run.standardOutput.find(row.standardOutputHolds), std::string::npos)
        << run.standardOutput;
  }
  Files expected = before;
  for (const auto& [name, bytes] : row.changes) {
    if (bytes) {
      expected[name] = *bytes;
    } else {
      expected.erase(name);
    }
  }
  EXPECT_EQ(filesIn(host.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureReason, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The working directory removed under the run: no name can be had, and the line says why.
TEST(FailureReasonOfTheDirectory, RemovedWorkingDirectoryIsDeviceUnavailable) {
  ScratchDir host;
  fs::create_directory(host.path() / "GONE");
  const ProgramRun run = runProgram(host.path(), "/bin/sh",
                                    {"-c", "cd GONE && rmdir ../GONE && exec \"$0\"", VORAK_BINARY},
                                    {"-COMSPEC", "-NO87"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 68) << run.standardError;
  EXPECT_EQ(run.standardError,
            "vorak: REVODER.CFG: Device unavailable (the current directory has been removed)\n");
  EXPECT_TRUE(filesIn(host.path()).empty());
}

}  // namespace
}  // namespace vorak::testing
