// Whole runs of the built vorak and vorak-cmd in a host directory on the file systems
// that users keep it on besides ext4: a FAT card (fusefat), an exFAT card (exfat-fuse on a
// loop device) and a case-insensitive share (tests/tools/ci_passthrough.py), each a real
// FUSE mount made by the test. Each row checks the list's and the backup's bytes, the
// status and the line on standard error: the complete result, or the list's old bytes
// and a line that says so, never status 0 with a wrong list.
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
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fuse_mount.h"
#include "support/host_files.h"
#include "support/run_program.h"
#include "support/side_dir.h"
#include "support/tmux_session.h"

namespace vorak::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string list = "*kept\r\ndropped\r\nlast\r\n";
const std::string filtered = "*kept\r\nlast\r\n";

// The bytes of `name` in `host`, or nullopt when there is no regular file of that name.
std::optional<std::string> bytesOf(const fs::path& host, const std::string& name) {
  if (!fs::is_regular_file(host / name)) return std::nullopt;
  return readAll(host / name);
}

// The names in `host`, as its listing spells them.
std::set<std::string> namesIn(const fs::path& host) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(host)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The host's files: REVODER.CFG and the list `bytes`, the list under `listSpelling`.
void writeHostFiles(const fs::path& host, const std::string& listSpelling = listName,
                    const std::string& bytes = list) {
  writeFile(host / "REVODER.CFG", config);
  writeFile(host / listSpelling, bytes);
}

// A list of many 512-byte blocks, whose result is a few blocks shorter.
std::string longList() {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += (i % 4 == 3 ? "dropped " : "*line ") + std::to_string(i) + "\r\n";
  }
  return text;
}

// Writes `byte` over the byte at `offset` of the file `path` in place: the size stays.
void overwriteByte(const fs::path& path, off_t offset, char byte) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0) << std::strerror(errno);
  EXPECT_EQ(::pwrite(descriptor, &byte, 1, offset), 1) << std::strerror(errno);
  ::close(descriptor);
}

// How a run ended.
struct RunEnd {
  bool sawNotice = false;
  PaneResult pane;
  std::string standardError;
};

// Runs vorak in `host` in a terminal of its own with `environment`. Where the notice
// comes, the program is held there (SIGSTOP) while `duringPause` acts, and then let go
// on past the pause with a key; where `duringFilter` is given, it is held again once the
// filter shows a kept line, while that acts.
RunEnd runInTerminal(const fs::path& host, const std::function<void()>& duringPause,
                     const std::function<void()>& duringFilter,
                     std::vector<std::string> environment) {
  SideDir side;
  environment.insert(environment.begin(),
                     {"-NO87", "-COMSPEC", "VORAK=" VORAK_BINARY, "SIDE=" + side.path().string()});
  TmuxSession pane(host, "/bin/sh", {"-c", "exec \"$VORAK\" 2>\"$SIDE/err\""}, environment);
  RunEnd end;
  for (int look = 0; look < 200 && !end.sawNotice; ++look) {
    end.sawNotice = pane.waitForText("Hallo", 100ms);
    if (!end.sawNotice && pane.waitForEnd(0ms).ended) break;
  }
  if (end.sawNotice) {
    const int pid = pane.programPid();
    if (duringPause) {
      ::kill(pid, SIGSTOP);
      duringPause();
      ::kill(pid, SIGCONT);
    }
    pane.sendKeys("x");
    if (duringFilter) {
      EXPECT_TRUE(pane.waitForText("*line ")) << "the filter shows no line";
      ::kill(pid, SIGSTOP);
      EXPECT_FALSE(pane.waitForEnd(0ms).ended) << "the filter ended first; make the list longer";
      duringFilter();
      ::kill(pid, SIGCONT);
    }
  }
  // An error while the files are closed ends with a report and a prompt for a key.
  for (int look = 0; look < 100 && !end.pane.ended; ++look) {
    end.pane = pane.waitForEnd(300ms);
    if (!end.pane.ended) pane.sendKeys("x");
  }
  end.standardError = side.read("err");
  return end;
}

// Descriptors a row's preparation holds open for the run (a lock another program holds);
// closed after it.
class Held {
 public:
  Held() = default;
  ~Held() {
    for (const int descriptor : descriptors_) ::close(descriptor);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void add(int descriptor) { descriptors_.push_back(descriptor); }

 private:
  std::vector<int> descriptors_;
};

// A row of the tables below: a host directory on a mount of `kind`, what the test does
// to it before the run and during the pause, and how the run must end.
struct Row {
  const char* name;
  MountKind kind;
  std::function<void(const fs::path& host, Held& held)> prepare;
  std::function<void(const fs::path& host)> duringPause;  // none: the run is not held
  std::vector<std::string> environment;
  int status;
  std::string standardError;
  std::optional<std::string> list;    // the list's bytes at the end (nullopt: no list)
  std::optional<std::string> backup;  // the backup's bytes at the end
  std::set<std::string> names =
      {};                 // the names in the host directory at the end; empty: not checked
  bool listKnown = true;  // false: the list's bytes are the file system's, not checked
  std::function<void(const fs::path& host)> duringFilter = {};  // none: not held in the filter
  bool lineBeginsSo = false;  // true: the line on standard error begins with `standardError`
};

// Runs each row on a fresh mount of its kind, skipping those whose kind cannot be mounted
// here and saying why.
void runRows(const std::vector<Row>& rows) {
  std::vector<std::string> skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(mountName(row.kind) + ": " + row.name);
    FuseMount mount(row.kind);
    if (!mount.mounted()) {
      skipped.push_back(mount.skipReason());
      continue;
    }
    const fs::path host = mount.directory("HOST");
    Held held;
    row.prepare(host, held);
    const auto at = [&](const std::function<void(const fs::path&)>& act) {
      return act ? std::function<void()>([&] { act(host); }) : std::function<void()>();
    };
    const RunEnd end =
        runInTerminal(host, at(row.duringPause), at(row.duringFilter), row.environment);
    EXPECT_TRUE(end.pane.ended) << end.pane.details;
    EXPECT_TRUE(end.pane.exited) << end.pane.details;
    EXPECT_EQ(end.pane.code, row.status) << end.pane.details;
    EXPECT_TRUE(end.pane.modesSame) << end.pane.details;
    if (row.duringPause) {
      EXPECT_TRUE(end.sawNotice) << "the run ended before the notice";
    }
    if (row.lineBeginsSo) {
      EXPECT_EQ(end.standardError.substr(0, row.standardError.size()), row.standardError);
    } else {
      EXPECT_EQ(end.standardError, row.standardError);
    }
    if (row.listKnown) {
      EXPECT_EQ(bytesOf(host, listName), row.list) << "the list";
    }
    EXPECT_EQ(bytesOf(host, backupName), row.backup) << "the backup";
    if (!row.names.empty()) {
      EXPECT_EQ(namesIn(host), row.names);
    }
  }
  if (skipped.size() == rows.size()) GTEST_SKIP() << skipped.front();
  for (const auto& reason : skipped) std::cout << "(a row not run: " << reason << ")\n";
}

// ---- The whole job ---------------------------------------------------------------

TEST(FileSystems, TheWholeJobEndsWithTheCompleteResultOrTheOldListAndATrueLine) {
  const auto plain = [](const fs::path& host, Held&) { writeHostFiles(host); };
  const std::string notCut =
      "vorak: ABCBBS.ULS: Path/File access error (the file system did not cut the file; ABCBBS.ULS "
      "is "
      "unchanged)\n";
  const std::string many = longList();
  runRows({
      // fusefat has fixed modes and no owners: vorak-cmd copies as cp does. Its cut is undone
      // by the write after it, which the size read back after that write shows.
      {"the copy by vorak-cmd", MountKind::fat, plain, {}, {}, 75, notCut, list, list},
      {"the copy by cp",
       MountKind::fat,
       plain,
       {},
       {"COMSPEC=" VORAK_SOURCE_DIR "/tests/tools/cp_interpreter.sh"},
       75,
       notCut,
       list,
       list},
      // The first block written behind the cut gives the list its old size back, and the
      // clusters that the cut gave up are gone: fusefat cannot write the list back.
      {"a list of many blocks",
       MountKind::fat,
       [&](const fs::path& host, Held&) { writeHostFiles(host, listName, many); },
       {},
       {},
       75,
       "vorak: ABCBBS.ULS: Path/File access error (the file system did not cut the file; "
       "ABCBBS.ULS is "
       "incomplete, ABCBBS.BAK holds the whole list)\n",
       std::nullopt,
       many,
       {},
       false},
      {"the copy by vorak-cmd", MountKind::exfat, plain, {}, {}, 0, "", filtered, list},
      {"the copy by vorak-cmd", MountKind::caseInsensitive, plain, {}, {}, 0, "", filtered, list},
  });
}

// ---- Coarse times -----------------------------------------------------------------

TEST(FileSystems, ABackupChangedInPlaceWithinOneTimeStepIsSeen) {
  const auto plain = [](const fs::path& host, Held&) { writeHostFiles(host); };
  // The star of the second line: the backup's size stays, and so (within the second, or
  // on fusefat at all) do its times.
  const auto starred = [](const fs::path& host) { overwriteByte(host / backupName, 7, '*'); };
  const std::string changed =
      "vorak: ABCBBS.BAK: Path/File access error (ABCBBS.BAK changed after the copy was checked; "
      "ABCBBS.ULS was left unchanged)\n";
  const std::string starredList = "*kept\r\n*ropped\r\nlast\r\n";
  runRows({
      {"one byte of the backup overwritten during the pause",
       MountKind::exfat,
       plain,
       starred,
       {},
       75,
       changed,
       list,
       starredList},
      {"one byte of the backup overwritten during the pause",
       MountKind::fat,
       plain,
       starred,
       {},
       75,
       changed,
       list,
       starredList},
  });
}

TEST(FileSystems, ABackupChangedInPlaceDuringTheRewriteIsSeenAtTheEnd) {
  // A list long enough that the filter is still at work when the program is held.
  std::string big;
  for (int i = 0; i < 1000000; ++i) {
    big += (i % 4 == 3 ? "dropped " : "*line ") + std::to_string(i) + "\r\n";
  }
  std::string changed = big;
  changed[1] = 'L';
  Row row{"one byte of the backup overwritten during the filter",
          MountKind::exfat,
          [&](const fs::path& host, Held&) { writeHostFiles(host, listName, big); },
          {},
          {},
          75,
          "vorak: ABCBBS.BAK: Path/File access error (ABCBBS.BAK changed while ABCBBS.ULS was "
          "rewritten; ABCBBS.ULS holds ABCBBS.BAK as another program changed it, not its old "
          "bytes)\n",
          changed,
          changed};
  row.duringFilter = [](const fs::path& host) { overwriteByte(host / backupName, 1, 'L'); };
  runRows({row});
}

// ---- One spelling for every name ------------------------------------------------

// Where every spelling of a name reaches the file (exFAT, the case-insensitive layer),
// each spelling may still be an inode of its own: the runs reach each directory and file
// by its spelling on disk, so that every run meets the same lock and the same file.
TEST(FileSystems, EveryRunReachesEachFileByItsSpellingOnDisk) {
  const std::string lockLine =
      "vorak: Permission denied (another run of vorak is working in this directory)\n";
  // The host's files as a DOS program wrote them, in lower case.
  const auto lowerCase = [](const fs::path& host, Held&) {
    writeHostFiles(host, "abcbbs.uls");
    writeFile(host / "abcbbs.bak", "*old backup\r\n");
  };
  const auto secondRunFromAnotherSpelling = [&](const fs::path& host) {
    SideDir side;
    const ProgramRun second =
        runProgram(host.parent_path() / "host", VORAK_BINARY, {}, {"-NO87", "-COMSPEC"});
    EXPECT_EQ(second.code, 70);
    EXPECT_EQ(second.standardError, lockLine);
    EXPECT_EQ(bytesOf(host, listName), list) << "the second run touched the list";
  };
  const auto lockedByAnother = [](const fs::path& host, Held& held) {
    writeHostFiles(host, "abcbbs.uls");
    const int descriptor = ::open((host / "abcbbs.uls").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0) << std::strerror(errno);
    held.add(descriptor);
    ASSERT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  };
  const std::string lockedLine =
      "vorak: ABCBBS.ULS (abcbbs.uls): Permission denied (ABCBBS.ULS was left unchanged)\n";
  const auto lineFeedsAlone = [](const fs::path& host, Held&) {
    writeFile(host / "REVODER.CFG", config);
    writeFile(host / "abcbbs.uls", "*kept\nlast\n");
  };
  const std::string lineFeedLine =
      "vorak: ABCBBS.ULS (abcbbs.uls): Path/File access error (its lines end in LF alone, the Unix "
      "way; "
      "convert it with unix2dos abcbbs.uls)\n";
  const std::set<std::string> lowerNames = {"REVODER.CFG", "abcbbs.bak", "abcbbs.uls"};
  std::vector<Row> rows;
  for (const MountKind kind : {MountKind::caseInsensitive, MountKind::exfat}) {
    const std::vector<Row> more = {
        {"a second run from the directory spelled another way",
         kind,
         [](const fs::path& host, Held&) { writeHostFiles(host); },
         secondRunFromAnotherSpelling,
         {},
         0,
         "",
         filtered,
         list},
        {"another program holds a lock on the list by its spelling on disk",
         kind,
         lockedByAnother,
         {},
         {},
         70,
         lockedLine,
         list,
         std::nullopt},
        {"lower-case files keep their names",
         kind,
         lowerCase,
         {},
         {},
         0,
         "",
         filtered,
         list,
         lowerNames},
        {"the line names the list's spelling on disk",
         kind,
         lineFeedsAlone,
         {},
         {},
         75,
         lineFeedLine,
         "*kept\nlast\n",
         std::nullopt},
    };
    rows.insert(rows.end(), more.begin(), more.end());
  }
  runRows(rows);
}

// ---- Identity while the run holds the files ------------------------------------------

// A FUSE file system numbers what the kernel asks for by name; where the kernel forgets a
// file that nobody holds open (memory pressure, drop_caches), its number changes. The run
// holds both checked files open from the copy check on, so that they keep theirs.
// An overlay whose lower layer holds the host's files, as a container's image does: the
// list's open for writing copies it up, which gives it a new change time and nothing else
// new. The whole job completes, its bytes looked at again in place of the time.
TEST(FileSystems, AListCopiedUpByAnOverlayAtItsOpenIsTheCheckedList) {
  SideDir side;
  const fs::path lower = side.path() / "lower";
  const fs::path upper = side.path() / "upper";
  const fs::path work = side.path() / "work";
  const fs::path merged = side.path() / "merged";
  for (const auto& directory : {lower, upper, work, merged}) fs::create_directories(directory);
  writeHostFiles(lower);
  const ProgramRun mounted = runProgram(
      side.path(), "/usr/bin/mount",
      {"-t", "overlay", "overlay", "-o",
       "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string(),
       merged.string()});
  if (!mounted.exited || mounted.code != 0) {
    GTEST_SKIP() << "no overlay can be mounted here (status " << mounted.code
                 << "): " << mounted.standardError;
  }
  const RunEnd end = runInTerminal(merged, {}, {}, {});
  runProgram(side.path(), "/usr/bin/umount", {merged.string()});
  EXPECT_TRUE(end.pane.ended && end.pane.exited) << end.pane.details;
  EXPECT_EQ(end.pane.code, 0) << end.standardError;
  EXPECT_EQ(end.standardError, "");
  // The merged view's files are those of the upper layer now.
  EXPECT_EQ(readAll(upper / listName), filtered);
  EXPECT_EQ(readAll(upper / backupName), list);
  EXPECT_EQ(readAll(lower / listName), list) << "the lower layer was written";
}

TEST(FileSystems, TheCheckedFilesKeepTheirIdentityWhenTheKernelForgetsItsCaches) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may drop the kernel's caches";
  if (::access("/proc/sys/vm/drop_caches", W_OK) != 0) {
    GTEST_SKIP() << "the kernel's caches cannot be dropped here (/proc/sys/vm/drop_caches: "
                 << std::strerror(errno) << ")";
  }
  const auto forget = [](const fs::path&) {
    std::ofstream caches("/proc/sys/vm/drop_caches");
    caches << "2\n";
    caches.flush();
    EXPECT_TRUE(caches.good()) << "the caches could not be dropped";
  };
  const auto plain = [](const fs::path& host, Held&) { writeHostFiles(host); };
  runRows({
      {"the caches dropped during the pause",
       MountKind::caseInsensitive,
       plain,
       forget,
       {},
       0,
       "",
       filtered,
       list},
      {"the caches dropped during the pause",
       MountKind::exfat,
       plain,
       forget,
       {},
       0,
       "",
       filtered,
       list},
      // fusefat's cut is not kept: a true line, the list put back.
      {"the caches dropped during the pause",
       MountKind::fat,
       plain,
       forget,
       {},
       75,
       "vorak: ABCBBS.ULS: Path/File access error (the file system did not cut the file; "
       "ABCBBS.ULS is "
       "unchanged)\n",
       list,
       list},
  });
}

}  // namespace
}  // namespace vorak::testing
