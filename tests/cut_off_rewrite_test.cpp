// A run cut off where nothing can be caught, by SIGKILL, while it rewrites the list or
// puts it back, and the run after it: that run puts the list back from the backup and
// does the whole job, or, where what it finds is not what a cut-off run leaves, ends at
// once with 75 and touches nothing. The real program in a real terminal, on real files;
// the preloaded shim sends the SIGKILL at the write it is told.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/host_files.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/side_dir.h"
#include "support/terminal_run.h"

namespace vorak::testing {
namespace {

constexpr const char* markName = ".ABCBBS.ULS.vorak-rewrite";
constexpr std::size_t blockSize = 512;

// A list and what the filter makes of it.
struct Lists {
  std::string list;
  std::string complete;
};

// A list of `lines` lines, three of four kept, and a last line that is dropped.
Lists makeLists(int lines) {
  Lists lists;
  char line[64];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof line,
                  i % 4 == 3 ? "PA%06d dropped, heard once\r\n" : "*PE%06d kept station\r\n", i);
    lists.list += line;
    if (line[0] == '*') lists.complete += line;
  }
  lists.list += "PD9ZZZ last heard yesterday\r\n";
  lists.complete += "PD9ZZZ last heard yesterday\r\n";
  return lists;
}

// The shim's settings for a SIGKILL as write `block` of the list is about to be made.
std::vector<std::string> killAtWrite(int block, const SideDir& side) {
  return {std::string("LD_PRELOAD=") + SHORT_WRITE_SHIM,
          "SHORT_WRITE_NAME=ABCBBS.ULS",
          "SHORT_WRITE_AT=" + std::to_string(block),
          "SHORT_WRITE_ACTION=signal:" + std::to_string(SIGKILL),
          "SHORT_WRITE_LOG=" + side.file("shim"),
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// Every file of the directory with its bytes and modification time, to tell that a run
// touched nothing.
std::map<std::string, std::string> snapshot(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    const std::string name = entry.path().filename().string();
    files[name] = dir.read(name) + "@" + std::to_string(info.st_mtim.tv_sec) + "." +
                  std::to_string(info.st_mtim.tv_nsec);
  }
  return files;
}

// The names in the directory, in order.
std::string namesIn(const ScratchDir& dir) {
  std::string names;
  for (const auto& [name, bytes] : snapshot(dir)) names += (names.empty() ? "" : " ") + name;
  return names;
}

// A run of `lists` cut off by SIGKILL at write `block` of the list, in `dir`: it leaves
// the list short, the backup whole and the mark of the rewrite.
void cutOffAtWrite(const ScratchDir& dir, const Lists& lists, int block) {
  SideDir side;
  dir.write("REVODER.CFG", config);
  dir.write(listName, lists.list);
  runProgramInTerminal(dir, side, killAtWrite(block, side));
}

// The line of a run that puts a cut-off rewrite back.
const std::string putBackLine =
    "vorak: ABCBBS.ULS: the last run was cut off; its old bytes were put back from ABCBBS.BAK\n";

// The run after a cut-off one: it puts the list back and does the whole job.
void expectRecovered(const ScratchDir& dir, const Lists& lists, const std::string& what) {
  SideDir side;
  const PaneResult next = runProgramInTerminal(dir, side);
  EXPECT_TRUE(next.ended && next.exited && next.code == 0) << what << ": " << next.details;
  EXPECT_TRUE(next.modesSame) << what;
  EXPECT_EQ(side.read("err"), putBackLine) << what;
  EXPECT_TRUE(dir.read(listName) == lists.complete)
      << what << ": the list is not the complete result";
  EXPECT_TRUE(dir.read(backupName) == lists.list)
      << what << ": the backup does not hold the old list";
  EXPECT_EQ(namesIn(dir), "ABCBBS.BAK ABCBBS.ULS REVODER.CFG") << what;
}

TEST(CutOffRewrite, SigkillAfterAnyBlockThenTheNextRunPutsTheListBackAndCompletes) {
  const Lists lists = makeLists(6000);
  const int writes = static_cast<int>((lists.complete.size() + blockSize - 1) / blockSize);
  ASSERT_GT(writes, 200) << "a list of a few hundred blocks";
  // The first blocks, some across the list, and the last ones (the close writes the last).
  std::vector<int> blocks = {1, 2, 3};
  for (int block = 41; block < writes - 2; block += 47) blocks.push_back(block);
  for (int block = writes - 2; block <= writes + 1; ++block) blocks.push_back(block);
  int killed = 0;
  for (const int block : blocks) {
    const std::string what =
        "SIGKILL at write " + std::to_string(block) + " of " + std::to_string(writes);
    ScratchDir dir;
    SideDir side;
    dir.write("REVODER.CFG", config);
    dir.write(listName, lists.list);
    const PaneResult run = runProgramInTerminal(dir, side, killAtWrite(block, side));
    ASSERT_TRUE(run.ended) << what;
    if (side.read("shim").empty()) {
      // Past the last write: nothing cut the run short.
      EXPECT_GT(block, writes) << what << ": the shim never acted";
      EXPECT_TRUE(run.exited && run.code == 0) << what << ": " << run.details;
      EXPECT_TRUE(dir.read(listName) == lists.complete) << what;
      EXPECT_FALSE(dir.exists(markName)) << what;
      continue;
    }
    ++killed;
    EXPECT_FALSE(run.exited) << what << ": " << run.details;
    EXPECT_EQ(run.code, SIGKILL) << what;
    // Cut short where the kill came, the backup whole, and the mark says so.
    EXPECT_TRUE(dir.read(listName) ==
                lists.complete.substr(0, blockSize * static_cast<std::size_t>(block - 1)))
        << what << ": the list is not the result's first blocks";
    EXPECT_TRUE(dir.read(backupName) == lists.list) << what;
    EXPECT_TRUE(dir.exists(markName)) << what;
    expectRecovered(dir, lists, what);
  }
  EXPECT_GE(killed, 8);
}

TEST(CutOffRewrite, SigkillWhileTheListIsPutBackThenTheNextRunCompletes) {
  // Over 2 MiB: the put-back writes the old bytes in blocks of 1 MiB.
  const Lists lists = makeLists(120000);
  ASSERT_GT(lists.list.size(), 2u << 20);
  for (const int putBackWrite : {1, 2, 3}) {
    const std::string what = "SIGTERM in the rewrite, SIGKILL in write " +
                             std::to_string(putBackWrite) + " of the put-back";
    ScratchDir dir;
    SideDir side;
    dir.write("REVODER.CFG", config);
    dir.write(listName, lists.list);
    const PaneResult run = runProgramInTerminal(
        dir, side,
        {std::string("LD_PRELOAD=") + SHORT_WRITE_SHIM, "SHORT_WRITE_NAME=ABCBBS.ULS",
         "SHORT_WRITE_AT=40", "SHORT_WRITE_ACTION=signal:" + std::to_string(SIGTERM),
         "SHORT_WRITE_KILL_AT=" + std::to_string(putBackWrite),
         "SHORT_WRITE_LOG=" + side.file("shim"), "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_TRUE(run.ended) << what;
    ASSERT_NE(side.read("shim").find("killed"), std::string::npos)
        << what << ": " << side.read("shim");
    EXPECT_EQ(run.code, SIGKILL) << what << ": " << run.details;
    // Neither the old list nor the result: the old bytes are whole in the backup alone.
    const std::string cut = dir.read(listName);
    EXPECT_TRUE(cut != lists.list && cut != lists.complete) << what;
    EXPECT_TRUE(dir.read(backupName) == lists.list) << what;
    EXPECT_TRUE(dir.exists(markName)) << what;
    expectRecovered(dir, lists, what);
  }
  // The run that puts the list back is itself killed in its put-back; the one after it
  // finds the list as a put-back cut off leaves it, and completes.
  ScratchDir dir;
  cutOffAtWrite(dir, lists, 300);
  ASSERT_TRUE(dir.exists(markName));
  SideDir recovering;
  const PaneResult second = runProgramInTerminal(
      dir, recovering,
      {std::string("LD_PRELOAD=") + SHORT_WRITE_SHIM, "SHORT_WRITE_NAME=ABCBBS.ULS",
       "SHORT_WRITE_KILL_AT=5", "SHORT_WRITE_LOG=" + recovering.file("shim"),
       "ASAN_OPTIONS=verify_asan_link_order=0"});
  ASSERT_NE(recovering.read("shim").find("killed"), std::string::npos) << recovering.read("shim");
  EXPECT_EQ(second.code, SIGKILL) << second.details;
  EXPECT_TRUE(dir.read(backupName) == lists.list);
  expectRecovered(dir, lists, "a second SIGKILL, in the put-back of the run after the first");
}

// What another program, or the user, did between the SIGKILL and the next run.
struct Meddling {
  const char* what;
  void (*change)(const ScratchDir& dir);
  std::string found;  // what the line says was found
};

TEST(CutOffRewrite, TheNextRunRefusesWhatACutOffRunDoesNotLeaveAndTouchesNothing) {
  const Lists lists = makeLists(3000);
  const Meddling rows[] = {
      {"no backup", [](const ScratchDir& dir) { std::filesystem::remove(dir.path() / backupName); },
       "ABCBBS.BAK, which held its old bytes, is missing"},
      {"another backup",
       [](const ScratchDir& dir) { dir.write(backupName, "*PE1OLD another list\r\n"); },
       "ABCBBS.BAK is not the backup it rewrote from"},
      {"another backup of the same size and time",
       [](const ScratchDir& dir) {
         const auto path = dir.path() / backupName;
         struct stat info {};
         ::stat(path.c_str(), &info);
         std::string bytes = dir.read(backupName);
         bytes[100] = bytes[100] == 'x' ? 'y' : 'x';
         dir.write(backupName, bytes);
         const struct timespec times[2] = {info.st_atim, info.st_mtim};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       },
       "ABCBBS.BAK is not the backup it rewrote from"},
      {"a list another program appended to",
       [](const ScratchDir& dir) {
         dir.write(listName, dir.read(listName) + "*PA0NEW heard today\r\n");
       },
       "ABCBBS.ULS has changed since"},
      {"a list the user edited",
       [](const ScratchDir& dir) {
         std::string bytes = dir.read(listName);
         bytes[5] = '#';
         dir.write(listName, bytes);
       },
       "ABCBBS.ULS has changed since"},
      {"no list", [](const ScratchDir& dir) { std::filesystem::remove(dir.path() / listName); },
       "ABCBBS.ULS is missing"},
      {"a mark that is not vorak's", [](const ScratchDir& dir) { dir.write(markName, "hello\n"); },
       ".ABCBBS.ULS.vorak-rewrite is not the mark vorak writes"},
      {"an empty mark", [](const ScratchDir& dir) { dir.write(markName, ""); },
       ".ABCBBS.ULS.vorak-rewrite is not the mark vorak writes"},
  };
  for (const auto& row : rows) {
    ScratchDir dir;
    cutOffAtWrite(dir, lists, 10);
    ASSERT_TRUE(dir.exists(markName)) << row.what;
    row.change(dir);
    const auto before = snapshot(dir);
    SideDir next;
    const PaneResult run = runProgramInTerminal(dir, next);
    EXPECT_TRUE(run.ended && run.exited) << row.what << ": " << run.details;
    EXPECT_EQ(run.code, 75) << row.what;
    EXPECT_TRUE(run.modesSame) << row.what;
    EXPECT_EQ(
        next.read("err"),
        "vorak: ABCBBS.ULS: Path/File access error (the last run was cut off while it rewrote "
        "ABCBBS.ULS, and " +
            row.found +
            "; nothing was touched; see .ABCBBS.ULS.vorak-rewrite in "
            "vorak(1))\n")
        << row.what;
    // No copy was made over the backup, and nothing else changed.
    EXPECT_TRUE(snapshot(dir) == before) << row.what << ": the run touched the directory";
  }
}

// A list that may not be written (a read-only mount, a file mode) when a run finds a
// cut-off rewrite: refused, touching nothing, with the reason that it cannot be written.
TEST(CutOffRewrite, AListThatMayNotBeWrittenIsRefusedWithItsReason) {
  const Lists lists = makeLists(3000);
  ScratchDir dir;
  cutOffAtWrite(dir, lists, 10);
  ASSERT_TRUE(dir.exists(markName));
  // Everything readable by the other user, the list written by nobody but its owner.
  ::chmod(dir.path().c_str(), 0755);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ::chmod(entry.path().c_str(), 0644);
  }
  ::chmod((dir.path() / listName).c_str(), 0444);
  const auto before = snapshot(dir);
  const ProgramCopies programs({VORAK_BINARY, VORAK_CMD_BINARY});
  const auto command = asOtherUser(programs.path("vorak"), {});
  const ProgramRun run = runProgram(dir.path(), command.front(),
                                    {command.begin() + 1, command.end()}, {"-COMSPEC", "-NO87"});
  EXPECT_TRUE(run.exited && run.code == 75) << run.code << " " << run.standardError;
  EXPECT_EQ(run.standardError,
            "vorak: ABCBBS.ULS: Path/File access error (the last run was cut off while it rewrote "
            "ABCBBS.ULS, and ABCBBS.ULS cannot be written: Permission denied; nothing was "
            "touched; see .ABCBBS.ULS.vorak-rewrite in vorak(1))\n");
  EXPECT_TRUE(snapshot(dir) == before) << "the run touched the directory";
}

// Whether process `pid` is stopped.
bool stopped(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
}

// Another program writes into the backup while the next run puts the list back from it:
// the list's old bytes are then in no file. The run says what the list holds, keeps the
// mark and ends with 75, and the run after it refuses and touches nothing.
TEST(CutOffRewrite, ABackupWrittenIntoDuringThePutBackIsNeverTakenForTheOldBytes) {
  // Over two of the put-back's blocks, so that the change lies in one not yet read.
  const Lists lists = makeLists(12000);
  ASSERT_GT(lists.list.size(), 2u * 64 * 1024);
  ScratchDir dir;
  cutOffAtWrite(dir, lists, 10);
  ASSERT_TRUE(dir.exists(markName));

  SideDir next;
  TmuxSession pane(dir.path(), "/bin/sh", {"-c", "exec \"$VORAK\" 2>\"$SIDE/err\""},
                   {"-NO87", "-COMSPEC", "VORAK=" VORAK_BINARY, "SIDE=" + next.path().string(),
                    std::string("LD_PRELOAD=") + SHORT_WRITE_SHIM, "SHORT_WRITE_NAME=ABCBBS.ULS",
                    "SHORT_WRITE_STOP_AT=1", "SHORT_WRITE_LOG=" + next.file("shim"),
                    "ASAN_OPTIONS=verify_asan_link_order=0"});
  // Held before the put-back's first write, the backup changes near its end.
  bool held = false;
  for (int attempt = 0; attempt < 300 && !held; ++attempt) {
    const int pid = pane.programPid();
    held = pid > 0 && stopped(pid);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(held) << "the run was not held in its put-back: " << next.read("shim");
  std::string changed = lists.list;
  changed[changed.size() - 10] = '#';
  {
    std::fstream backup(dir.path() / backupName, std::ios::in | std::ios::out | std::ios::binary);
    backup.seekp(static_cast<std::streamoff>(changed.size() - 10));
    backup.put('#');
  }
  ASSERT_EQ(::kill(pane.programPid(), SIGCONT), 0);
  PaneResult run;
  for (int attempt = 0; attempt < 100 && !run.ended; ++attempt) {
    run = pane.waitForEnd(std::chrono::milliseconds(300));
    if (!run.ended) pane.sendKeys("x");
  }
  ASSERT_TRUE(run.ended);
  EXPECT_TRUE(run.exited) << run.details;
  EXPECT_EQ(run.code, 75);
  EXPECT_EQ(next.read("err"),
            "vorak: ABCBBS.ULS: Path/File access error (the last run was cut off while it rewrote "
            "ABCBBS.ULS, and ABCBBS.BAK changed while its old bytes were put back from it; "
            "ABCBBS.ULS holds ABCBBS.BAK as another program changed it, not its old bytes; see "
            ".ABCBBS.ULS.vorak-rewrite in vorak(1))\n");
  EXPECT_TRUE(dir.read(listName) == changed) << "the list is not the backup as it was left";
  EXPECT_TRUE(dir.read(backupName) == changed) << "the backup was touched";
  EXPECT_TRUE(dir.exists(markName)) << "the mark is gone";

  const auto before = snapshot(dir);
  SideDir after;
  const PaneResult refused = runProgramInTerminal(dir, after);
  EXPECT_TRUE(refused.ended && refused.exited && refused.code == 75) << refused.details;
  EXPECT_NE(after.read("err").find("ABCBBS.BAK is not the backup it rewrote from"),
            std::string::npos)
      << after.read("err");
  EXPECT_TRUE(snapshot(dir) == before) << "the run after it touched the directory";
}

}  // namespace
}  // namespace vorak::testing
