// The list when other programs, other runs or the system share the directory: links
// between the list and the backup, files that are no disk files, a second run, writers
// during the pause, closed standard streams, too few descriptors and the signals that ask
// for the end. Each case runs the built programs in a real scratch directory and checks
// the list's and the backup's bytes, the status and the line on standard error.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/host_files.h"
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
  const std::string spy = side.script(
      "spy.sh", "touch " + shellQuoted(side.file("started")) + "\nexec " +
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
       "exec \"$VORAK\"", 75, oneFile, false, {list, list}},
      {"the backup a symbolic link to the list",
       [](const ScratchDir& dir, const SideDir&) {
         writeConfigAndList(dir);
         std::filesystem::create_symlink("ABCBBS.ULS", dir.path() / "ABCBBS.BAK");
       },
       "exec \"$VORAK\"", 75, oneFile, false, {list, list}},
      {"the list a symbolic link to the backup",
       [](const ScratchDir& dir, const SideDir&) {
         dir.write("REVODER.CFG", config);
         dir.write("ABCBBS.BAK", list);
         std::filesystem::create_symlink("ABCBBS.BAK", dir.path() / "ABCBBS.ULS");
       },
       "exec \"$VORAK\"", 75, oneFile, false, {list, list}},
      // The copy itself may make a link: the look after it finds one file.
      {"an interpreter that links the backup to the list",
       [](const ScratchDir& dir, const SideDir& side) {
         writeConfigAndList(dir);
         side.script("link.sh", "touch " + shellQuoted(side.file("started")) +
                                    "\nln -f ABCBBS.ULS ABCBBS.BAK\n");
       },
       "COMSPEC=\"$SIDE/link.sh\" exec \"$VORAK\"", 75, oneFile, true, {list, list}},
      {"REVODER.CFG a FIFO",
       [](const ScratchDir& dir, const SideDir&) {
         makeFifo(dir, "REVODER.CFG");
         dir.write("ABCBBS.ULS", list);
       },
       "exec \"$VORAK\"", 75, "vorak: REVODER.CFG: Path/File access error (not a regular file)\n",
       false, {list, std::nullopt}},
      {"REVODER.CFG a link to /dev/zero",
       [](const ScratchDir& dir, const SideDir&) {
         std::filesystem::create_symlink("/dev/zero", dir.path() / "REVODER.CFG");
         dir.write("ABCBBS.ULS", list);
       },
       "exec \"$VORAK\"", 75, "vorak: REVODER.CFG: Path/File access error (not a regular file)\n",
       false, {list, std::nullopt}},
      {"the list a FIFO",
       [](const ScratchDir& dir, const SideDir&) {
         dir.write("REVODER.CFG", config);
         makeFifo(dir, "ABCBBS.ULS");
       },
       "exec \"$VORAK\"", 75,
       "vorak: ABCBBS.ULS: Path/File access error (not a regular file; ABCBBS.ULS was left "
       "unchanged)\n",
       false, {std::nullopt, std::nullopt}},
      {"the backup a FIFO",
       [](const ScratchDir& dir, const SideDir&) {
         writeConfigAndList(dir);
         makeFifo(dir, "ABCBBS.BAK");
       },
       "exec \"$VORAK\"", 75,
       "vorak: ABCBBS.BAK: Path/File access error (not a regular file; ABCBBS.ULS was left "
       "unchanged)\n",
       false, {list, std::nullopt}},
      // Closed streams get /dev/null, not the backup's or the list's number.
      {"standard input, output and error closed",
       [](const ScratchDir& dir, const SideDir&) { writeConfigAndList(dir); },
       "exec \"$VORAK\" 0<&- 1>&- 2>&-", 0, "", true, {filtered, list}},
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

// A lack of descriptors is "Too many files", not "File not found". The standard streams,
// the directory lock and REVODER.CFG need five; the loader and the sanitizers need some of
// their own, so the limit is raised from four until the run itself meets it first.
TEST(SharedDirectory, TooFewDescriptorsAreTooManyFiles) {
  bool met = false;
  bool checkerFailed = false;
  for (int limit = 4; limit <= 8 && !met; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    ScratchDir dir;
    SideDir side;
    writeConfigAndList(dir);
    // The descriptors the harness leaves open are closed first.
    const std::string shell = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n " +
                              std::to_string(limit) + " && exec \"$VORAK\"";
    const ProgramRun run = runProgram(dir.path(), "/bin/sh", {"-c", shell}, environmentFor(side));
    if (run.standardError.rfind("vorak: ", 0) != 0) {
      // The undefined-behaviour checker cannot look at a type without a descriptor.
      if (run.standardError.find("invalid vptr") != std::string::npos) checkerFailed = true;
      continue;
    }
    met = true;
    EXPECT_EQ(run.code, 67);
    EXPECT_NE(run.standardError.find(": Too many files"), std::string::npos) << run.standardError;
    EXPECT_EQ(bytesOf(dir, "ABCBBS.ULS"), list);
    const auto backup = bytesOf(dir, "ABCBBS.BAK");
    EXPECT_TRUE(!backup || *backup == list);
  }
  if (!met && checkerFailed) GTEST_SKIP() << "the undefined-behaviour checker needs descriptors of its own";
  EXPECT_TRUE(met) << "no limit let the run start and meet it";
}

// ---- In a terminal, held at the notice while something else happens ---------------------

// A run in a terminal whose standard error goes to a file of the side directory.
class HeldRun {
 public:
  HeldRun(const ScratchDir& dir, const SideDir& side, const std::string& shell = "exec \"$VORAK\"")
      : side_(side),
        pane_(dir.path(), "/bin/sh", {"-c", shell + " 2>\"$SIDE/err\""}, environmentFor(side)) {}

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
      {"a line appended to the list", "ABCBBS.ULS",
       "vorak: ABCBBS.ULS: Path/File access error (ABCBBS.ULS changed after the copy was "
       "checked; ABCBBS.ULS was left unchanged)\n",
       {list + "*new\r\n", list}},
      {"the backup rewritten", "ABCBBS.BAK",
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

// ---- Signals that ask for the end --------------------------------------------------

TEST(EndRequest, DuringTheNoticeEndsByTheSignalWithTheTerminalPutBack) {
  for (const int number : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                           SIGXCPU, SIGIO,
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
    // The list was never opened for output: nothing to put back, nothing to say.
    EXPECT_EQ(run.standardError(), "");
    expectFiles(dir, {list, list});
  }
}

// A list long enough that the filter is surely still running when the program is held.
std::string longList() {
  std::string text;
  for (int i = 0; i < 1500000; ++i) text += (i % 4 == 3 ? "dropped " : "*line ") + std::to_string(i) + "\r\n";
  return text;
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
    ASSERT_FALSE(run.pane().waitForEnd(0ms).ended) << "the filter ended first; make the list longer";
    ASSERT_EQ(::kill(pid, number), 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const PaneResult result = run.pane().waitForEnd();
    ASSERT_TRUE(result.ended);
    EXPECT_FALSE(result.exited) << result.details;
    EXPECT_EQ(result.code, number) << result.details;
    EXPECT_TRUE(result.modesSame) << result.details;
    EXPECT_EQ(run.standardError(),
              "vorak: ended by " + std::string(number == SIGTERM ? "SIGTERM" : "SIGHUP") +
                  " (ABCBBS.ULS is unchanged)\n");
    EXPECT_TRUE(bytesOf(dir, "ABCBBS.ULS") == big) << "the list was not put back";
    EXPECT_TRUE(bytesOf(dir, "ABCBBS.BAK") == big);
  }
}

}  // namespace
}  // namespace vorak::testing
