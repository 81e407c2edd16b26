// The built program under real faults, in a real terminal held by term_probe: strace's
// fault injection and a preloaded short-write library on the program's own system calls
// (which proves that no file I/O goes around the platform layer), a full tmpfs, a file
// size limit, standard output on /dev/full, a backup that is a directory, and a list
// held locked by another program. After each run the promise is checked: the backup
// still holds every byte of the list as it was; the list is complete, or the status and
// a message naming the file say that it is not; no stray file; the terminal's modes as
// they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_files.h"
#include "support/other_user.h"
#include "support/scratch_dir.h"
#include "support/side_dir.h"
#include "support/tmux_session.h"

namespace vorak::testing {
namespace {

using namespace std::chrono_literals;

// A list of several blocks whose lines are all kept, with a long last line, so that the
// rewritten list (every line, then the last one again) is larger than the list itself.
struct Lists {
  std::string list;
  std::string complete;  // what a complete run leaves in the list file
};

Lists growingList() {
  Lists lists;
  for (int i = 0; i < 100; ++i) {
    lists.list += "*kept line " + std::to_string(i) + " ........................\r\n";
  }
  const std::string last = "*" + std::string(3000, 'L') + "\r\n";
  lists.list += last;
  lists.complete = lists.list + last;
  return lists;
}

// A list of several blocks with kept and dropped lines.
Lists mixedList() {
  Lists lists;
  for (int i = 0; i < 60; ++i) {
    const std::string kept = "*kept line " + std::to_string(i) + " ........................\r\n";
    lists.list += kept + "dropped line " + std::to_string(i) + "\r\n";
    lists.complete += kept;
  }
  lists.list += "last\r\n";
  lists.complete += "last\r\n";
  return lists;
}

// How a run in the terminal ended, and what it wrote to standard error.
struct Outcome {
  PaneResult end;
  std::string standardError;
};

// Runs `script` with /bin/sh in a real terminal in `dir`. $VORAK names the program and
// $SIDE the side directory; the script sends the program's standard error to
// "$SIDE/err". A key is typed every 300 ms, so that the notice's pause ends at once and
// a prompt is answered.
Outcome runInTerminal(const ScratchDir& dir, const SideDir& side, const std::string& script) {
  Outcome outcome;
  TmuxSession pane(
      dir.path(), "/bin/sh", {"-c", script},
      {"-COMSPEC", "-NO87", std::string("VORAK=") + VORAK_BINARY, "SIDE=" + side.path().string()});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    outcome.end = pane.waitForEnd(300ms);
    if (outcome.end.ended || std::chrono::steady_clock::now() > deadline) break;
    pane.sendKeys("x");
  }
  outcome.standardError = side.read("err");
  return outcome;
}

// The mark of a rewrite under way, which a run leaves only where the list is not whole.
constexpr const char* markName = ".ABCBBS.ULS.vorak-rewrite";

// The files a run may leave in its directory (the mark of the rewrite where `marked`).
bool strayFiles(const ScratchDir& dir, std::string& strays, bool marked = false) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "REVODER.CFG" && name != listName && name != backupName &&
        !(marked && name == markName)) {
      strays += " " + name;
    }
  }
  return !strays.empty();
}

// What one row expects of a run.
struct Expected {
  int status;                  // the exit status
  std::string message;         // the start of standard error ("" for none)
  bool listUntouched = false;  // the list keeps its bytes
};

// Checks a run against the promise and the row's expectations.
void expectPromise(const std::string& what, const ScratchDir& dir, const Lists& lists,
                   const Outcome& outcome, const Expected& expected) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(outcome.end.ended) << "the run did not end";
  EXPECT_TRUE(outcome.end.exited) << "ended by a signal: " << outcome.end.details;
  EXPECT_EQ(outcome.end.code, expected.status) << outcome.standardError;
  EXPECT_TRUE(outcome.end.modesSame) << "the terminal's modes changed: " << outcome.end.details;
  if (expected.message.empty()) {
    EXPECT_EQ(outcome.standardError, "");
  } else {
    EXPECT_EQ(outcome.standardError.rfind(expected.message, 0), 0u)
        << "standard error: " << outcome.standardError;
  }
  const std::optional<std::string> list =
      dir.exists(listName) ? std::optional(dir.read(listName)) : std::nullopt;
  // A list that is neither whole nor its old bytes keeps the mark of its rewrite, so that
  // the next run puts it back from the backup instead of copying it over that.
  const bool whole = list == lists.list || list == lists.complete;
  EXPECT_EQ(dir.exists(markName), !whole) << "the mark of the rewrite";
  std::string strays;
  EXPECT_FALSE(strayFiles(dir, strays, !whole)) << "stray files:" << strays;

  const std::optional<std::string> backup =
      dir.exists(backupName) && std::filesystem::is_regular_file(dir.path() / backupName)
          ? std::optional(dir.read(backupName))
          : std::nullopt;
  if (expected.listUntouched) {
    EXPECT_TRUE(list == lists.list) << "the list was changed";
  } else if (list != lists.list) {
    EXPECT_TRUE(backup == lists.list) << "the list changed and the backup does not hold it";
  }
  const bool complete = list == lists.complete;
  if (expected.status == 0) {
    EXPECT_TRUE(complete) << "status 0, but the list is not complete";
  } else if (!complete && list != lists.list) {
    EXPECT_NE(outcome.standardError.find(listName), std::string::npos)
        << "the list is left incomplete (" << (list ? list->size() : 0)
        << " bytes) and the message does not say so: " << outcome.standardError;
  }
}

// A fresh directory with the configuration and `list` as the list file.
void prepare(const ScratchDir& dir, const std::string& list) {
  dir.write("REVODER.CFG", config);
  dir.write(listName, list);
}

// ---- No I/O around the seam: faults injected into the program's own system calls -------

// Empty when strace may trace a child and inject a fault into it here; otherwise what
// strace said.
std::string ptraceRefusal() {
  FILE* probe =
      popen("strace -o /dev/null -e trace=write -e inject=write:retval=1:when=1000 true 2>&1", "r");
  if (probe == nullptr) return "strace could not be started";
  std::string said;
  char buffer[512];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, probe)) > 0;) {
    said.append(buffer, got);
  }
  const int status = pclose(probe);
  if (status == 0) return {};
  return said.empty() ? "strace ended with status " + std::to_string(status) : said;
}

TEST(RealFaults, InjectedSystemCallFaultsReachTheProgram) {
  requireTool("strace");
  const std::string refusal = ptraceRefusal();
  if (!refusal.empty()) {
    GTEST_SKIP() << "the kernel or the sandbox refuses strace's tracing here: " << refusal;
  }
  const Lists lists = mixedList();
  const struct {
    const char* what;
    const char* trace;   // the calls strace traces and injects into
    const char* inject;  // strace's -e inject= value
    const char* file;    // the file whose calls are traced (-P)
    Expected expected;
  } cases[] = {
      {"first write of the list: no space",
       "write",
       "write:error=ENOSPC:when=1",
       listName,
       {61, "vorak: ABCBBS.ULS: Disk full"}},
      {"second write of the list: I/O error",
       "write",
       "write:error=EIO:when=2",
       listName,
       {57, "vorak: ABCBBS.ULS: Device I/O error"}},
      // A 32-bit program with 64-bit offsets cuts with ftruncate64.
      {"the first flush's cut refused",
       "ftruncate,ftruncate64",
       "ftruncate,ftruncate64:error=EACCES:when=1",
       listName,
       {75, "vorak: ABCBBS.ULS: Path/File access error", true}},
      // The copy check reads the backup twice; the third read is the filter's first.
      {"the filter's second read of the backup: I/O error",
       "read",
       "read:error=EIO:when=4",
       backupName,
       {57, "vorak: ABCBBS.BAK: Device I/O error"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    SideDir side;
    prepare(dir, lists.list);
    // LeakSanitizer, in a sanitizer build, cannot work under ptrace.
    const std::string script = std::string(
                                   "ASAN_OPTIONS=detect_leaks=0:${ASAN_OPTIONS:-} exec strace -f "
                                   "-o \"$SIDE/trace\" -e trace=") +
                               c.trace + " -e inject=" + c.inject + " -P " +
                               shellQuoted((dir.path() / c.file).string()) +
                               " \"$VORAK\" 2>\"$SIDE/err\"";
    const Outcome outcome = runInTerminal(dir, side, script);
    const std::string trace = side.read("trace");
    // Without the injection in the trace the run would prove nothing.
    ASSERT_NE(trace.find("(INJECTED)"), std::string::npos) << c.what << ": no fault injected:\n"
                                                           << trace;
    expectPromise(c.what, dir, lists, outcome, c.expected);
  }
}

TEST(RealFaults, ShortWriteReallyStoresFewerBytes) {
  const Lists lists = mixedList();
  for (const int shortAt : {1, 2}) {
    const std::string what = "write " + std::to_string(shortAt) + " of the list stores half";
    ScratchDir dir;
    SideDir side;
    prepare(dir, lists.list);
    const std::string script =
        std::string("SHORT_WRITE_NAME=") + listName + " SHORT_WRITE_AT=" + std::to_string(shortAt) +
        " SHORT_WRITE_LOG=\"$SIDE/shim\" LD_PRELOAD=" + shellQuoted(SHORT_WRITE_SHIM) +
        " ASAN_OPTIONS=verify_asan_link_order=0:${ASAN_OPTIONS:-}"
        " exec \"$VORAK\" 2>\"$SIDE/err\"";
    const Outcome outcome = runInTerminal(dir, side, script);
    const std::string log = side.read("shim");
    ASSERT_NE(log.find("write " + std::to_string(shortAt) + ": asked 512, stored 256"),
              std::string::npos)
        << what << ": the shim did not act: " << log;
    expectPromise(what, dir, lists, outcome, {61, "vorak: ABCBBS.ULS: Disk full"});
    // The blocks before and the half that was stored are in the list, nothing else.
    const std::size_t stored = 512 * static_cast<std::size_t>(shortAt - 1) + 256;
    EXPECT_EQ(dir.read(listName), lists.complete.substr(0, stored)) << what;
    // The next run, on a disk with room again, puts the list back from the backup the
    // mark names and does the whole job.
    SideDir again;
    const Outcome next = runInTerminal(dir, again, "exec \"$VORAK\" 2>\"$SIDE/err\"");
    EXPECT_TRUE(next.end.exited && next.end.code == 0)
        << what << ": " << next.end.details << next.standardError;
    EXPECT_EQ(next.standardError,
              std::string("vorak: ") + listName +
                  ": the last run was cut off; its old bytes were put back from " + backupName +
                  "\n")
        << what;
    EXPECT_EQ(dir.read(listName), lists.complete) << what;
    EXPECT_EQ(dir.read(backupName), lists.list) << what;
    EXPECT_FALSE(dir.exists(markName)) << what;
  }
}

// ---- Real faults, no simulation -----------------------------------------------------

// The command that gives a private mount namespace, or empty when none can be had.
std::string mountNamespaceCommand() {
  requireTool("unshare");
  for (const char* command :
       {"unshare -m --propagation private", "unshare -rm --propagation private"}) {
    const std::string probe =
        std::string(command) +
        " sh -c 'd=$(mktemp -d) && mount -t tmpfs -o size=8k vorak-probe \"$d\""
        " && umount \"$d\"; s=$?; rmdir \"$d\"; exit $s' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return command;
  }
  return {};
}

TEST(RealFaults, FullFileSystemFillsUpWhileTheListIsRewritten) {
  const std::string unshare = mountNamespaceCommand();
  if (unshare.empty()) {
    GTEST_SKIP() << "the kernel or the sandbox refuses a private mount namespace with a tmpfs "
                    "(neither unshare -m nor unshare -rm works)";
  }
  // 24 KB: a page for REVODER.CFG, two for the list, two for its copy and one for the
  // mark of the rewrite. The list is cut at its first flush, and the rewrite, larger
  // than the list, runs out of room.
  const Lists lists = growingList();
  ASSERT_GT(lists.list.size(), 4096u);
  ASSERT_LE(lists.list.size(), 8192u);
  ASSERT_GT(lists.complete.size(), 8192u);
  ScratchDir dir;
  SideDir side;
  std::filesystem::create_directory(side.path() / "in");
  std::filesystem::create_directory(side.path() / "mnt");
  std::ofstream(side.path() / "in" / "REVODER.CFG", std::ios::binary) << config;
  std::ofstream(side.path() / "in" / listName, std::ios::binary) << lists.list;
  // The tmpfs lives only in the namespace; its files are copied out before it goes.
  const std::string inner =
      "set -e; mount -t tmpfs -o size=24k vorak-full \"$SIDE/mnt\"; cp \"$SIDE\"/in/* "
      "\"$SIDE/mnt/\";"
      " cd \"$SIDE/mnt\"; set +e; \"$VORAK\" 2>\"$SIDE/err\"; s=$?;"
      " cp ABCBBS.* " +
      shellQuoted(dir.path().string()) + "/; cp REVODER.CFG " + shellQuoted(dir.path().string()) +
      "/; exit $s";
  const Outcome outcome =
      runInTerminal(dir, side, "exec " + unshare + " sh -c " + shellQuoted(inner));
  expectPromise("a full tmpfs", dir, lists, outcome, {61, "vorak: ABCBBS.ULS: Disk full"});
  EXPECT_LT(dir.read(listName).size(), lists.complete.size());
}

TEST(RealFaults, FileSizeLimitIsAFullDiskNotAKill) {
  const Lists lists = growingList();
  const struct {
    const char* what;
    std::size_t limit;
    Expected expected;
  } cases[] = {
      // The copy cannot be made: the interpreter meets the limit and the list is left
      // as it is.
      {"limit below the list's size",
       4000,
       {75,
        "vorak: ABCBBS.BAK: Path/File access error (no copy of ABCBBS.ULS was made; ABCBBS.ULS was "
        "left unchanged)",
        true}},
      // The copy fits, the rewrite does not: the write fails instead of the process being
      // killed with SIGXFSZ, and the list's old bytes are put back.
      {"limit between the list's size and the rewrite's",
       8000,
       {61, "vorak: ABCBBS.ULS: Disk full (File too large; ABCBBS.ULS is unchanged)\n", true}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    SideDir side;
    prepare(dir, lists.list);
    const Outcome outcome = runInTerminal(
        dir, side,
        "exec prlimit --fsize=" + std::to_string(c.limit) + " -- \"$VORAK\" 2>\"$SIDE/err\"");
    expectPromise(c.what, dir, lists, outcome, c.expected);
    if (c.limit < lists.list.size()) {
      EXPECT_FALSE(dir.exists(backupName)) << c.what << ": a half-written backup is left";
    } else {
      EXPECT_EQ(dir.read(backupName), lists.list) << c.what;
    }
  }
}

// The program's text on a full device: the list and the backup must not suffer for it,
// and since the text, the kept lines among it, is lost, the caller must be told, as for
// any other output that could not be written.
TEST(RealFaults, StandardOutputOnAFullDeviceKeepsTheFilesAndIsReported) {
  const Lists lists = mixedList();
  ScratchDir dir;
  SideDir side;
  prepare(dir, lists.list);
  const Outcome outcome = runInTerminal(dir, side, "exec \"$VORAK\" >/dev/full 2>\"$SIDE/err\"");
  ASSERT_TRUE(outcome.end.ended);
  EXPECT_TRUE(outcome.end.exited) << outcome.end.details;
  EXPECT_TRUE(outcome.end.modesSame) << outcome.end.details;
  EXPECT_TRUE(dir.read(listName) == lists.complete) << "the list is not complete";
  EXPECT_TRUE(dir.read(backupName) == lists.list) << "the backup does not hold the list";
  EXPECT_NE(outcome.end.code, 0) << "status 0 although nothing of standard output was written";
  EXPECT_NE(outcome.standardError.find("standard output"), std::string::npos)
      << "standard error: '" << outcome.standardError << "'";
}

TEST(RealFaults, BackupThatIsADirectory) {
  const Lists lists = mixedList();
  const struct {
    const char* what;
    bool listExists;
    Expected expected;
  } cases[] = {
      {"with a list",
       true,
       {75,
        "vorak: ABCBBS.BAK: Path/File access error (not a regular file; ABCBBS.ULS was left "
        "unchanged)",
        true}},
      {"without a list", false, {75, "vorak: ABCBBS.BAK: Path/File access error"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    SideDir side;
    dir.write("REVODER.CFG", config);
    if (c.listExists) dir.write(listName, lists.list);
    std::filesystem::create_directory(dir.path() / backupName);
    const Outcome outcome = runInTerminal(dir, side, "exec \"$VORAK\" 2>\"$SIDE/err\"");
    if (c.listExists) {
      expectPromise(c.what, dir, lists, outcome, c.expected);
    } else {
      ASSERT_TRUE(outcome.end.ended) << c.what;
      EXPECT_EQ(outcome.end.code, c.expected.status) << c.what << ": " << outcome.standardError;
      EXPECT_EQ(outcome.standardError.rfind(c.expected.message, 0), 0u)
          << c.what << ": " << outcome.standardError;
      EXPECT_TRUE(outcome.end.modesSame) << c.what;
      EXPECT_FALSE(dir.exists(listName)) << c.what << ": a list was created";
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / backupName)) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / backupName)) << c.what;
  }
}

// Holds a lock on a file for its lifetime, as another program would.
class HeldLock {
 public:
  enum Kind { sharedFlock, exclusiveFlock, readRecordLock, writeRecordLock };

  HeldLock(const std::filesystem::path& path, Kind kind) {
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor_ < 0) return;
    if (kind == sharedFlock || kind == exclusiveFlock) {
      held_ = ::flock(descriptor_, kind == sharedFlock ? LOCK_SH : LOCK_EX) == 0;
    } else {
      struct flock lock {};
      lock.l_type = kind == readRecordLock ? F_RDLCK : F_WRLCK;
      lock.l_whence = SEEK_SET;
      held_ = ::fcntl(descriptor_, F_SETLK, &lock) == 0;
    }
  }
  ~HeldLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  int descriptor_ = -1;
  bool held_ = false;
};

TEST(RealFaults, ListLockedByAnotherProgram) {
  const Lists lists = mixedList();
  const struct {
    const char* what;
    HeldLock::Kind kind;
  } cases[] = {
      // A shared lock lets the copy read the list; the rewrite may not write it.
      {"shared whole-file lock", HeldLock::sharedFlock},
      {"read record lock", HeldLock::readRecordLock},
      // An exclusive lock lets nobody else read it either.
      {"exclusive whole-file lock", HeldLock::exclusiveFlock},
      {"write record lock", HeldLock::writeRecordLock},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    SideDir side;
    prepare(dir, lists.list);
    const HeldLock lock(dir.path() / listName, c.kind);
    ASSERT_TRUE(lock.held()) << c.what;
    const Outcome outcome = runInTerminal(dir, side, "exec \"$VORAK\" 2>\"$SIDE/err\"");
    expectPromise(c.what, dir, lists, outcome, {70, "vorak: ABCBBS.ULS: Permission denied", true});
  }
}

}  // namespace
}  // namespace vorak::testing
