// The list when other programs, other runs or the system share the directory: links
// between the list and the backup, files that are no disk files, a second run, writers
// during the pause, closed standard streams, too few descriptors and the signals that ask
// for the end. Each case runs the built programs in a real scratch directory and checks
// the list's and the backup's bytes, the status and the line on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signal_list.h"
#include "support/host_files.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/side_dir.h"
#include "support/tmux_session.h"

namespace vorak::testing {
namespace {

using namespace std::chrono_literals;

const std::string list = "*kept\r\ndropped\r\nlast\r\n";
const std::string filtered = "*kept\r\nlast\r\n";
const std::string oneFile =
    "vorak: ABCBBS.ULS: Path/File access error (ABCBBS.ULS and ABCBBS.BAK are one file; "
    "ABCBBS.ULS was left unchanged)\n";

// The environment of a run: the program, its side directory, and an interpreter that
// notes that it was started before it copies.
std::vector<std::string> environmentFor(const SideDir& side) {
  const std::string spy =
      side.script("spy.sh", "touch " + shellQuoted(side.file("started")) + "\nexec " +
                                shellQuoted(VORAK_CMD_BINARY) + " \"$@\"\n");
  // Removals first: env takes its options before the assignments.
  return {"-NO87", "VORAK=" VORAK_BINARY, "SIDE=" + side.path().string(), "COMSPEC=" + spy};
}

// What a case expects of the files: their bytes, or that they are not there (nullopt).
struct Files {
  std::optional<std::string> list;
  std::optional<std::string> backup;
};

// The bytes of `name` in `dir`, or nullopt when there is no regular file of that name.
std::optional<std::string> bytesOf(const ScratchDir& dir, const std::string& name) {
  if (!std::filesystem::is_regular_file(dir.path() / name)) return std::nullopt;
  return dir.read(name);
}

void expectFiles(const ScratchDir& dir, const Files& files) {
  EXPECT_EQ(bytesOf(dir, "ABCBBS.ULS"), files.list) << "the list";
  EXPECT_EQ(bytesOf(dir, "ABCBBS.BAK"), files.backup) << "the backup";
}

void writeConfigAndList(const ScratchDir& dir) {
  dir.write("REVODER.CFG", config);
  dir.write("ABCBBS.ULS", list);
}

void makeFifo(const ScratchDir& dir, const char* name) {
  ASSERT_EQ(::mkfifo((dir.path() / name).c_str(), 0644), 0) << std::strerror(errno);
}

// A run without a terminal, started by `shell` ("$VORAK" is the program).
struct Situation {
  const char* name;
  std::function<void(const ScratchDir&, const SideDir&)> prepare;
  const char* shell;
  int status;
  std::string standardError;
  bool interpreterStarted;
  Files files;
};

TEST(SharedDirectory, EachSituationKeepsTheListAndSaysWhatHappened) {
  const std::vector<Situation> situations = {
      {"the backup a hard link to the list",
       [](const ScratchDir& dir, const SideDir&) {
         writeConfigAndList(dir);
         std::filesystem::create_hard_link(dir.path() / "ABCBBS.ULS", dir.path() / "ABCBBS.BAK");
       },
       "exec \"$VORAK\"",
       75,
       oneFile,
       false,
       {list, list}},
      {"the backup a symbolic link to the list",
       [](const ScratchDir& dir, const SideDir&) {
         writeConfigAndList(dir);
         std::filesystem::create_symlink("ABCBBS.ULS", dir.path() / "ABCBBS.BAK");
       },
       "exec \"$VORAK\"",
       75,
       oneFile,
       false,
       {list, list}},
      {"the list a symbolic link to the backup",
       [](const ScratchDir& dir, const SideDir&) {
         dir.write("REVODER.CFG", config);
         dir.write("ABCBBS.BAK", list);
         std::filesystem::create_symlink("ABCBBS.BAK", dir.path() / "ABCBBS.ULS");
       },
       "exec \"$VORAK\"",
       75,
       oneFile,
       false,
       {list, list}},
      // The copy itself may make a link: the look after it finds one file.
      {"an interpreter that links the backup to the list",
       [](const ScratchDir& dir, const SideDir& side) {
         writeConfigAndList(dir);
         side.script("link.sh", "touch " + shellQuoted(side.file("started")) +
                                    "\nln -f ABCBBS.ULS ABCBBS.BAK\n");
       },
       "COMSPEC=\"$SIDE/link.sh\" exec \"$VORAK\"",
       75,
       oneFile,
       true,
       {list, list}},
      {"REVODER.CFG a FIFO",
       [](const ScratchDir& dir, const SideDir&) {
         makeFifo(dir, "REVODER.CFG");
         dir.write("ABCBBS.ULS", list);
       },
       "exec \"$VORAK\"",
       75,
       "vorak: REVODER.CFG: Path/File access error (not a regular file)\n",
       false,
       {list, std::nullopt}},
      {"REVODER.CFG a link to /dev/zero",
       [](const ScratchDir& dir, const SideDir&) {
         std::filesystem::create_symlink("/dev/zero", dir.path() / "REVODER.CFG");
         dir.write("ABCBBS.ULS", list);
       },
       "exec \"$VORAK\"",
       75,
       "vorak: REVODER.CFG: Path/File access error (not a regular file)\n",
       false,
       {list, std::nullopt}},
      {"the list a FIFO",
       [](const ScratchDir& dir, const SideDir&) {
         dir.write("REVODER.CFG", config);
         makeFifo(dir, "ABCBBS.ULS");
       },
       "exec \"$VORAK\"",
       75,
       "vorak: ABCBBS.ULS: Path/File access error (not a regular file; ABCBBS.ULS was left "
       "unchanged)\n",
       false,
       {std::nullopt, std::nullopt}},
      {"the backup a FIFO",
       [](const ScratchDir& dir, const SideDir&) {
         writeConfigAndList(dir);
         makeFifo(dir, "ABCBBS.BAK");
       },
       "exec \"$VORAK\"",
       75,
       "vorak: ABCBBS.BAK: Path/File access error (not a regular file; ABCBBS.ULS was left "
       "unchanged)\n",
       false,
       {list, std::nullopt}},
      // Closed streams get /dev/null, not the backup's or the list's number.
      {"standard input, output and error closed",
       [](const ScratchDir& dir, const SideDir&) { writeConfigAndList(dir); },
       "exec \"$VORAK\" 0<&- 1>&- 2>&-",
       0,
       "",
       true,
       {filtered, list}},
  };
  for (const auto& s : situations) {
    SCOPED_TRACE(s.name);
    ScratchDir dir;
    SideDir side;
    s.prepare(dir, side);
    const ProgramRun run = runProgram(dir.path(), "/bin/sh", {"-c", s.shell}, environmentFor(side));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, s.status);
    EXPECT_EQ(run.standardError, s.standardError);
    EXPECT_EQ(std::filesystem::exists(side.file("started")), s.interpreterStarted);
    expectFiles(dir, s.files);
  }
}

// A lack of descriptors is "Too many files", not "File not found". The standard streams
// and REVODER.CFG need four, the lock on the list's directory and the files the copy
// check holds more; the loader and the sanitizers need some of their own, so the limit
// is raised from four until the run itself meets it first. What the interpreter says of
// its own lack comes before the program's line.
TEST(SharedDirectory, TooFewDescriptorsAreTooManyFiles) {
  bool met = false;
  bool checkerFailed = false;
  for (int limit = 4; limit <= 8 && !met; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    ScratchDir dir;
    writeConfigAndList(dir);
    // The descriptors the harness leaves open are closed first.
    const std::string shell = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n " +
                              std::to_string(limit) + " && exec \"$VORAK\"";
    // The interpreter beside the program, which needs fewer descriptors than a shell
    // script would, so that the run itself meets the limit.
    const ProgramRun run = runProgram(dir.path(), "/bin/sh", {"-c", shell},
                                      {"-NO87", "-COMSPEC", "VORAK=" VORAK_BINARY});
    // The program's own line: the last one of standard error that begins as its lines do.
    std::string line;
    std::istringstream lines(run.standardError);
    for (std::string each; std::getline(lines, each);) {
      if (each.rfind("vorak: ", 0) == 0) line = each;
    }
    if (line.empty()) {
      // The undefined-behaviour checker cannot look at a type without a descriptor.
      if (run.standardError.find("invalid vptr") != std::string::npos) checkerFailed = true;
      continue;
    }
    met = true;
    EXPECT_EQ(run.code, 67) << run.standardError;
    EXPECT_NE(line.find(": Too many files"), std::string::npos) << run.standardError;
    EXPECT_EQ(bytesOf(dir, "ABCBBS.ULS"), list);
    const auto backup = bytesOf(dir, "ABCBBS.BAK");
    EXPECT_TRUE(!backup || *backup == list);
  }
  if (!met && checkerFailed) {
    GTEST_SKIP() << "the undefined-behaviour checker needs descriptors of its own";
  }
  EXPECT_TRUE(met) << "no limit let the run start and meet it";
}

// ---- In a terminal, held at the notice while something else happens ---------------------

// A run in a terminal whose standard error goes to a file of the side directory.
class HeldRun {
 public:
  HeldRun(const ScratchDir& dir, const SideDir& side, const std::string& shell = "exec \"$VORAK\"")
      : HeldRun(dir.path(), side, shell, environmentFor(side)) {}
  // In `directory`, with `environment` in place of the spying interpreter's.
  HeldRun(const std::filesystem::path& directory, const SideDir& side, const std::string& shell,
          const std::vector<std::string>& environment)
      : side_(side), pane_(directory, "/bin/sh", {"-c", shell + " 2>\"$SIDE/err\""}, environment) {}

  // Waits for the notice (the copy is checked by then) and holds the program still.
  bool holdAtTheNotice() {
    if (!pane_.waitForText("Hallo")) {
      std::string rows;
      for (const auto& row : pane_.screen()) rows += "|" + row + "\n";
      ADD_FAILURE() << "no notice screen:\n" << rows;
      return false;
    }
    return ::kill(pane_.programPid(), SIGSTOP) == 0;
  }

  // Lets it go on past the pause, and waits for its end.
  PaneResult release() {
    ::kill(pane_.programPid(), SIGCONT);
    pane_.sendKeys("x");
    return pane_.waitForEnd();
  }

  std::string standardError() const { return side_.read("err"); }
  const TmuxSession& pane() const { return pane_; }

 private:
  const SideDir& side_;
  TmuxSession pane_;
};

TEST(SharedDirectory, SecondRunInTheDirectoryFailsAtOnceAndChangesNothing) {
  ScratchDir dir;
  SideDir side;
  SideDir otherSide;
  writeConfigAndList(dir);
  HeldRun first(dir, side);
  ASSERT_TRUE(first.holdAtTheNotice());
  const ProgramRun second = runProgram(dir.path(), VORAK_BINARY, {}, environmentFor(otherSide));
  EXPECT_EQ(second.code, 70);
  EXPECT_EQ(second.standardError,
            "vorak: Permission denied (another run of vorak is working in this directory)\n");
  EXPECT_FALSE(std::filesystem::exists(otherSide.file("started")));
  expectFiles(dir, {list, list});

  const PaneResult result = first.release();
  EXPECT_TRUE(result.exited && result.code == 0) << result.details;
  EXPECT_EQ(first.standardError(), "");
  expectFiles(dir, {filtered, list});
  // No lock file is left behind, and the lock went with the first run.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
  const int descriptor = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0) << "the lock outlived the run";
  ::close(descriptor);
}

TEST(SharedDirectory, FileChangedDuringThePauseIsNotRewritten) {
  const struct {
    const char* what;
    const char* file;
    std::string standardError;
    Files files;
  } cases[] = {
      {"a line appended to the list",
       "ABCBBS.ULS",
       "vorak: ABCBBS.ULS: Path/File access error (ABCBBS.ULS changed after the copy was "
       "checked; ABCBBS.ULS was left unchanged)\n",
       {list + "*new\r\n", list}},
      {"the backup rewritten",
       "ABCBBS.BAK",
       "vorak: ABCBBS.BAK: Path/File access error (ABCBBS.BAK changed after the copy was "
       "checked; ABCBBS.ULS was left unchanged)\n",
       {list, list + "*new\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    SideDir side;
    writeConfigAndList(dir);
    HeldRun run(dir, side);
    ASSERT_TRUE(run.holdAtTheNotice());
    std::ofstream(dir.path() / c.file, std::ios::app | std::ios::binary) << "*new\r\n";
    const PaneResult result = run.release();
    EXPECT_TRUE(result.exited) << result.details;
    EXPECT_EQ(result.code, 75) << result.details;
    EXPECT_TRUE(result.modesSame) << result.details;
    EXPECT_EQ(run.standardError(), c.standardError);
    expectFiles(dir, c.files);
  }
}

TEST(SharedDirectory, ClosedInputAndOutputWithATerminal) {
  ScratchDir dir;
  SideDir side;
  writeConfigAndList(dir);
  HeldRun run(dir, side, "exec \"$VORAK\" 0<&- 1>&-");
  // A key typed now and then ends the pause.
  PaneResult result;
  for (int attempt = 0; attempt < 100 && !result.ended; ++attempt) {
    result = run.pane().waitForEnd(300ms);
    if (!result.ended) run.pane().sendKeys("x");
  }
  ASSERT_TRUE(result.ended);
  EXPECT_TRUE(result.exited && result.code == 0) << result.details;
  EXPECT_TRUE(result.modesSame) << result.details;
  EXPECT_EQ(run.standardError(), "");
  expectFiles(dir, {filtered, list});
}

// ---- What was checked is held -----------------------------------------------------------

// Every file in the directory, by its name, with its bytes.
std::map<std::string, std::string> filesIn(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    files[name] = dir.read(name);
  }
  return files;
}

// Another program makes a file whose name the lookup would find first (the exact one)
// beside the host's lower-case files during the pause: the filter goes on with the files
// the copy check found and leaves the other program's file alone.
TEST(HeldFiles, ExactNameMadeDuringThePauseIsNotTakenForTheCheckedFile) {
  const std::string foreign = "*foreign\r\n";
  const struct {
    const char* what;
    std::map<std::string, std::string> before;
    const char* made;
    std::map<std::string, std::string> after;
  } cases[] = {
      {"the backup",
       {{"REVODER.CFG", config}, {"abcbbs.uls", list}, {"abcbbs.bak", "*old\r\n"}},
       "ABCBBS.BAK",
       {{"REVODER.CFG", config},
        {"abcbbs.uls", filtered},
        {"abcbbs.bak", list},
        {"ABCBBS.BAK", foreign}}},
      {"the list",
       {{"REVODER.CFG", config}, {"abcbbs.uls", list}},
       "ABCBBS.ULS",
       {{"REVODER.CFG", config},
        {"abcbbs.uls", filtered},
        {"ABCBBS.BAK", list},
        {"ABCBBS.ULS", foreign}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    SideDir side;
    for (const auto& [name, bytes] : c.before) dir.write(name, bytes);
    HeldRun run(dir, side);
    ASSERT_TRUE(run.holdAtTheNotice());
    dir.write(c.made, foreign);
    const PaneResult result = run.release();
    EXPECT_TRUE(result.exited && result.code == 0) << result.details;
    EXPECT_EQ(run.standardError(), "");
    EXPECT_EQ(filesIn(dir), c.after);
  }
}

// A list in another letter case, as a user whom file modes stop: the directory may no
// longer be read once the pause began, so no lookup could find the list again; the
// filter writes it where the check found it, and makes no second list beside it.
TEST(HeldFiles, ListInAnotherCaseIsWrittenWhereItWasFoundWhenItsDirectoryCannotBeRead) {
  ScratchDir dir;
  SideDir side;
  dir.write("REVODER.CFG", config);
  dir.write("abcbbs.uls", list);
  dir.write("ABCBBS.BAK", "*old\r\n");
  if (::geteuid() == 0) {
    // Root reads every directory: the run is nobody's, in a directory nobody owns.
    for (const char* name : {"REVODER.CFG", "abcbbs.uls", "ABCBBS.BAK"}) {
      ASSERT_EQ(::chown((dir.path() / name).c_str(), otherUserId, otherUserId), 0);
    }
    ASSERT_EQ(::chown(dir.path().c_str(), otherUserId, otherUserId), 0);
  }
  // vorak runs the vorak-cmd beside it: the two go together where the user reaches them.
  const ProgramCopies programs({VORAK_BINARY, VORAK_CMD_BINARY});
  std::string shell = "exec";
  for (const auto& word : asOtherUser(programs.path("vorak"), {})) shell += " " + shellQuoted(word);
  HeldRun run(dir.path(), side, shell,
              {"-NO87", "-COMSPEC", "SIDE=" + side.path().string(), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(run.holdAtTheNotice());
  ASSERT_EQ(::chmod(dir.path().c_str(), 0311), 0);
  const PaneResult result = run.release();
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_TRUE(result.exited && result.code == 0) << result.details;
  EXPECT_EQ(run.standardError(), "");
  EXPECT_EQ(filesIn(dir),
            (std::map<std::string, std::string>{
                {"REVODER.CFG", config}, {"abcbbs.uls", filtered}, {"ABCBBS.BAK", list}}));
}

// A list long enough that the filter is surely still running when the program is held.
std::string longList() {
  std::string text;
  for (int i = 0; i < 1500000; ++i) {
    text += (i % 4 == 3 ? "dropped " : "*line ") + std::to_string(i) + "\r\n";
  }
  return text;
}

// Holds the program still while the filter runs: after the notice, once a kept line shows.
bool holdInTheFilter(const HeldRun& run) {
  if (!run.pane().waitForText("Hallo")) return false;
  run.pane().sendKeys("x");
  if (!run.pane().waitForText("*line ")) return false;
  if (::kill(run.pane().programPid(), SIGSTOP) != 0) return false;
  // The filter must not have ended first: the list would be too short for the case.
  return !run.pane().waitForEnd(0ms).ended;
}

// Another program changes the list or the backup while the filter rewrites the list, and
// a signal may follow: the list ends complete only where nothing changed, and otherwise
// holds exactly its own old bytes, read from the backup that the check held, with a true
// status and a true line. Where that program wrote into the backup itself, the list's old
// bytes are in no file: the list holds the backup as that program left it, the line says
// so (never "unchanged"), the mark of the rewrite stays, and the next run refuses and
// touches nothing; so it is where that program put another file under the list's name or
// moved the list away (the moved list gets its old bytes back).
TEST(HeldFiles, ChangeDuringTheFilterLeavesTheListsOwnOldBytesOrATrueLine) {
  const std::string big = longList();
  const std::string foreign = "*foreign\r\n";
  const std::string unchangedBySigterm = "vorak: ended by SIGTERM (ABCBBS.ULS is unchanged)\n";
  std::string overwritten = big;
  overwritten[1] = 'L';
  // One byte written over where it lies, as an editor that saves in place would.
  const auto overwriteOneByte = [](const ScratchDir& dir) {
    const int descriptor = ::open((dir.path() / "ABCBBS.BAK").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0) << std::strerror(errno);
    ASSERT_EQ(::pwrite(descriptor, "L", 1, 1), 1);
    ::close(descriptor);
  };
  const std::string holdsOverwritten =
      "ABCBBS.ULS holds ABCBBS.BAK as another program changed it, not its old bytes)\n";
  const std::string notTheBackup = "ABCBBS.BAK is not the backup it rewrote from";
  const std::string nameTakenOver =
      "another program put another file under ABCBBS.ULS, or took it away, and it was left as "
      "it is; ABCBBS.BAK holds the whole list)\n";
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> change;
    int signal;  // sent after the change; 0 for none
    bool exited;
    int code;  // the exit status, or the signal the program ends by
    std::string standardError;
    std::string backupAfter;
    // Where the list does not end with its old bytes: what the next run finds (the mark
    // stays), and the list's bytes at the end (nullopt: no list under its name).
    std::string nextFinds = {};
    std::optional<std::string> listAfter = {};
    std::string movedTo = {};  // where another program moved the list, with its old bytes
  } cases[] = {
      {"a new file renamed over the backup, then SIGTERM",
       [&](const ScratchDir& dir) {
         dir.write("NEW.TMP", foreign);
         std::filesystem::rename(dir.path() / "NEW.TMP", dir.path() / "ABCBBS.BAK");
       },
       SIGTERM, false, SIGTERM, unchangedBySigterm, foreign},
      {"a line appended to the backup, then SIGTERM",
       [&](const ScratchDir& dir) {
         std::ofstream(dir.path() / "ABCBBS.BAK", std::ios::app | std::ios::binary) << foreign;
       },
       SIGTERM, false, SIGTERM, unchangedBySigterm, big + foreign},
      {"a starred line appended to the backup",
       [&](const ScratchDir& dir) {
         std::ofstream(dir.path() / "ABCBBS.BAK", std::ios::app | std::ios::binary) << foreign;
       },
       0, true, 75,
       "vorak: ABCBBS.BAK: Path/File access error (ABCBBS.BAK changed while ABCBBS.ULS was "
       "rewritten; ABCBBS.ULS is unchanged)\n",
       big + foreign},
      {"a line written at the list's old end",
       [&](const ScratchDir& dir) {
         const int descriptor = ::open((dir.path() / "ABCBBS.ULS").c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(descriptor, 0) << std::strerror(errno);
         ASSERT_EQ(
             ::pwrite(descriptor, foreign.data(), foreign.size(), static_cast<off_t>(big.size())),
             static_cast<ssize_t>(foreign.size()));
         ::close(descriptor);
       },
       0, true, 75,
       "vorak: ABCBBS.ULS: Path/File access error (ABCBBS.ULS changed while it was rewritten; "
       "ABCBBS.ULS is unchanged)\n",
       big},
      {"the list cut short",
       [&](const ScratchDir& dir) {
         std::filesystem::resize_file(dir.path() / "ABCBBS.ULS", 1000);
       },
       0, true, 75,
       "vorak: ABCBBS.ULS: Path/File access error (ABCBBS.ULS changed while it was rewritten; "
       "ABCBBS.ULS is unchanged)\n",
       big},
      {"one byte of the backup written over, then SIGTERM", overwriteOneByte, SIGTERM, false,
       SIGTERM, "vorak: ended by SIGTERM (" + holdsOverwritten, overwritten, notTheBackup,
       overwritten},
      {"one byte of the backup written over", overwriteOneByte, 0, true, 75,
       "vorak: ABCBBS.BAK: Path/File access error (ABCBBS.BAK changed while ABCBBS.ULS was "
       "rewritten; " +
           holdsOverwritten,
       overwritten, notTheBackup, overwritten},
      {"a new file put under the list's name",
       [&](const ScratchDir& dir) {
         std::filesystem::remove(dir.path() / "ABCBBS.ULS");
         dir.write("ABCBBS.ULS", foreign);
       },
       0, true, 75,
       "vorak: ABCBBS.ULS: Path/File access error (ABCBBS.ULS changed while it was rewritten; " +
           nameTakenOver,
       big, "ABCBBS.ULS has changed since", foreign},
      {"the list moved away, then SIGTERM",
       [&](const ScratchDir& dir) {
         std::filesystem::rename(dir.path() / "ABCBBS.ULS", dir.path() / "MOVED.ULS");
       },
       SIGTERM, false, SIGTERM, "vorak: ended by SIGTERM (" + nameTakenOver, big,
       "ABCBBS.ULS is missing", std::nullopt, "MOVED.ULS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A cut is seen by the hole it leaves, where the system tells of holes (SEEK_HOLE);
    // the POSIX fallbacks alone cannot ask.
    if (!VORAK_HAVE_SEEK_HOLE && std::string_view(c.what) == "the list cut short") continue;
    ScratchDir dir;
    SideDir side;
    dir.write("REVODER.CFG", config);
    dir.write("ABCBBS.ULS", big);
    HeldRun run(dir, side);
    ASSERT_TRUE(holdInTheFilter(run)) << "the filter was not held while it ran";
    const int pid = run.pane().programPid();
    c.change(dir);
    if (c.signal != 0) {
      ASSERT_EQ(::kill(pid, c.signal), 0);
    }
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const PaneResult result = run.pane().waitForEnd();
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.exited, c.exited) << result.details;
    EXPECT_EQ(result.code, c.code) << result.details;
    EXPECT_TRUE(result.modesSame) << result.details;
    EXPECT_EQ(run.standardError(), c.standardError);
    const bool markStays = !c.nextFinds.empty();
    const std::optional<std::string> listAfter = markStays ? c.listAfter : big;
    EXPECT_TRUE(bytesOf(dir, "ABCBBS.ULS") == listAfter) << "the list is not as the line says";
    if (!c.movedTo.empty()) {
      EXPECT_TRUE(bytesOf(dir, c.movedTo) == big) << "the moved list did not get its old bytes";
    }
    EXPECT_TRUE(bytesOf(dir, "ABCBBS.BAK") == c.backupAfter) << "the backup was touched";
    EXPECT_EQ(std::filesystem::exists(dir.path() / ".ABCBBS.ULS.vorak-rewrite"), markStays)
        << "the mark of the rewrite";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), markStays ? 4 : 3)
        << "a stray file";
    if (!markStays) continue;
    SideDir nextSide;
    const ProgramRun next = runProgram(dir.path(), VORAK_BINARY, {}, environmentFor(nextSide));
    EXPECT_TRUE(next.exited);
    EXPECT_EQ(next.code, 75);
    EXPECT_EQ(next.standardError,
              "vorak: ABCBBS.ULS: Path/File access error (the last run was cut off while it "
              "rewrote ABCBBS.ULS, and " +
                  c.nextFinds +
                  "; nothing was touched; see .ABCBBS.ULS.vorak-rewrite in vorak(1))\n");
    EXPECT_FALSE(std::filesystem::exists(nextSide.file("started"))) << "the next run copied";
    EXPECT_TRUE(bytesOf(dir, "ABCBBS.ULS") == listAfter) << "the next run touched the list";
    EXPECT_TRUE(bytesOf(dir, "ABCBBS.BAK") == c.backupAfter) << "the next run touched the backup";
  }
}

// A second run that reaches the directory of a run at work by another path (its own
// current directory and a home BBS of ../B/..., or a symbolic link to B) ends at once
// with 70, before any copy, and changes nothing; the first run completes.
TEST(HeldFiles, SecondRunReachingTheListsDirectoryByAnotherPathFailsAtOnce) {
  ScratchDir parent;
  SideDir side;
  const std::filesystem::path b = parent.path() / "B";
  std::filesystem::create_directory(b);
  std::filesystem::create_directory_symlink("B", parent.path() / "L");
  for (const char* other : {"A", "C"}) std::filesystem::create_directory(parent.path() / other);
  const auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  write(b / "REVODER.CFG", config);
  write(b / "ABCBBS.ULS", list);
  write(parent.path() / "A" / "REVODER.CFG", "HOMEBBS ../B/abcbbs\r\n");
  write(parent.path() / "C" / "REVODER.CFG", "HOMEBBS ../L/abcbbs\r\n");

  HeldRun first(b, side, "exec \"$VORAK\"", environmentFor(side));
  ASSERT_TRUE(first.holdAtTheNotice());
  for (const char* other : {"A", "C"}) {
    SCOPED_TRACE(other);
    SideDir otherSide;
    const ProgramRun second =
        runProgram(parent.path() / other, VORAK_BINARY, {}, environmentFor(otherSide));
    EXPECT_EQ(second.code, 70);
    EXPECT_EQ(second.standardError,
              "vorak: Permission denied (another run of vorak is working in this directory)\n");
    EXPECT_FALSE(std::filesystem::exists(otherSide.file("started"))) << "the copy was started";
  }
  EXPECT_EQ(readAll(b / "ABCBBS.ULS"), list);
  EXPECT_EQ(readAll(b / "ABCBBS.BAK"), list);

  const PaneResult result = first.release();
  EXPECT_TRUE(result.exited && result.code == 0) << result.details;
  EXPECT_EQ(first.standardError(), "");
  EXPECT_EQ(readAll(b / "ABCBBS.ULS"), filtered);
  EXPECT_EQ(readAll(b / "ABCBBS.BAK"), list);
}

// ---- Signals that ask for the end --------------------------------------------------

TEST(EndRequest, DuringTheNoticeEndsByTheSignalWithTheTerminalPutBack) {
  for (const int number : {
         SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#if VORAK_HAVE_SIGPWR
             SIGPWR,
#endif
       }) {
    SCOPED_TRACE(strsignal(number));
    ScratchDir dir;
    SideDir side;
    writeConfigAndList(dir);
    HeldRun run(dir, side);
    ASSERT_TRUE(run.pane().waitForText("Hallo"));
    ASSERT_EQ(::kill(run.pane().programPid(), number), 0);
    const PaneResult result = run.pane().waitForEnd();
    ASSERT_TRUE(result.ended);
    EXPECT_FALSE(result.exited) << result.details;
    EXPECT_EQ(result.code, number) << result.details;
    EXPECT_TRUE(result.modesSame) << result.details;
    // The list was never opened for output: nothing to put back, and the line says so.
    EXPECT_EQ(run.standardError(),
              "vorak: ended by " + platform::signalName(number) + " (ABCBBS.ULS is unchanged)\n");
    expectFiles(dir, {list, list});
  }
}

TEST(EndRequest, DuringTheFilterPutsTheListBackAndEndsByTheSignal) {
  const std::string big = longList();
  for (const int number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    ScratchDir dir;
    SideDir side;
    dir.write("REVODER.CFG", config);
    dir.write("ABCBBS.ULS", big);
    HeldRun run(dir, side);
    ASSERT_TRUE(run.pane().waitForText("Hallo"));
    run.pane().sendKeys("x");
    ASSERT_TRUE(run.pane().waitForText("*line ")) << "the filter shows no line";
    const int pid = run.pane().programPid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_FALSE(run.pane().waitForEnd(0ms).ended)
        << "the filter ended first; make the list longer";
    ASSERT_EQ(::kill(pid, number), 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const PaneResult result = run.pane().waitForEnd();
    ASSERT_TRUE(result.ended);
    EXPECT_FALSE(result.exited) << result.details;
    EXPECT_EQ(result.code, number) << result.details;
    EXPECT_TRUE(result.modesSame) << result.details;
    EXPECT_EQ(run.standardError(), "vorak: ended by " +
                                       std::string(number == SIGTERM ? "SIGTERM" : "SIGHUP") +
                                       " (ABCBBS.ULS is unchanged)\n");
    EXPECT_TRUE(bytesOf(dir, "ABCBBS.ULS") == big) << "the list was not put back";
    EXPECT_TRUE(bytesOf(dir, "ABCBBS.BAK") == big);
  }
}

}  // namespace
}  // namespace vorak::testing
