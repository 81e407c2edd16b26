// A run broken while the filter rewrites the list: after the break key, an end asked for
// from outside or a full disk, at every point of the rewrite, the list holds its old bytes
// again, the line on standard error says so, and the next run ends with the complete
// result. Each run is a whole run in a child process, on real files.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "support/host_files.h"
#include "support/scratch_dir.h"
#include "support/side_dir.h"
#include "support/terminal_run.h"
#include "support/tmux_session.h"
#include "support/whole_run_child.h"

namespace vorak::testing {
namespace {

// A list of a few hundred lines over several output blocks, kept and dropped mixed, and
// what the filter makes of it.
struct Lists {
  std::string list;
  std::string complete;
};
Lists sweepLists() {
  Lists lists;
  for (int i = 0; i < 300; ++i) {
    const std::string line = (i % 3 == 2 ? "dropped " : "*kept ") + std::to_string(i);
    lists.list += line + "\r\n";
    if (line[0] == '*') lists.complete += line + "\r\n";
  }
  lists.list += "last\r\n";
  lists.complete += "last\r\n";
  return lists;
}

// How one kind of break ends the run, and the line it leaves.
struct BreakKind {
  const char* name;
  std::optional<PlannedRequest> request;  // the request noted, for the break and SIGTERM
  std::optional<Fault> fault;             // the refusal met, for the full disk
  int step;                               // how far the point of the break moves per run
};

// Checks one broken run and the run after it; the problems found.
std::vector<std::string> checkBrokenRun(const BreakKind& kind, const ChildRun& run,
                                        const ScratchDir& dir, const Lists& lists) {
  std::vector<std::string> problems;
  if (!run.failure.empty()) problems.push_back(run.failure);
  if (dir.read(listName) != lists.list) problems.push_back("the list does not hold its old bytes");
  if (dir.read(backupName) != lists.list) problems.push_back("the backup does not hold the list");
  std::string line;
  if (kind.request && kind.request->signal == SIGINT) {
    if (!run.byInterrupt) problems.push_back("not ended as an interrupted program");
    line = "vorak: interrupted by the break key (ABCBBS.ULS is unchanged)\n";
  } else if (kind.request) {
    if (run.bySignal != kind.request->signal) problems.push_back("not ended by the signal");
    line = "vorak: ended by SIGTERM (ABCBBS.ULS is unchanged)\n";
  } else {
    if (run.status != 61) problems.push_back("status " + std::to_string(run.status));
    line = "vorak: ABCBBS.ULS: Disk full (ABCBBS.ULS is unchanged)\n";
  }
  if (run.standardError != line) problems.push_back("standard error: " + run.standardError);

  const ChildRun next = runWholeRunInChild(std::nullopt);
  if (!next.ended || next.status != 0) {
    problems.push_back("the next run ended with " + std::to_string(next.status));
  }
  if (dir.read(listName) != lists.complete) {
    problems.push_back("the next run's list is not complete");
  }
  if (dir.read(backupName) != lists.list) {
    problems.push_back("the next run's backup is not the list");
  }
  return problems;
}

// A full disk at the writes of the list alone (the mark of the rewrite is written before
// the list is opened; the fault sweeps refuse its write).
Fault listWriteRefusal() {
  Fault fault = refusal(FaultCall::writeFile, platform::Status::diskFull);
  fault.onlyFile = std::string("/") + listName;
  return fault;
}

TEST(BrokenFilter, ListIsPutBackAtEveryPointAndTheNextRunCompletes) {
  const Lists lists = sweepLists();
  // The break and SIGTERM at statement checks across the whole rewrite (a step that is
  // prime to the checks of a pass lands on every statement of the loop in turn); the full
  // disk at each block written.
  const BreakKind kinds[] = {
      {"break key", PlannedRequest{SIGINT, 1}, std::nullopt, 7},
      {"SIGTERM", PlannedRequest{SIGTERM, 1}, std::nullopt, 7},
      {"full disk", std::nullopt, listWriteRefusal(), 1},
  };
  for (const auto& kind : kinds) {
    std::map<std::string, std::string> problems;  // problem -> the points that showed it
    int broken = 0;
    bool completed = false;
    for (int nth = 1; nth < 5000 && !completed; nth += kind.step) {
      ScratchDir dir;
      dir.write("REVODER.CFG", config);
      dir.write(listName, lists.list);
      std::optional<PlannedRequest> request = kind.request;
      std::optional<Fault> fault = kind.fault;
      if (request) request->nth = nth;
      if (fault) fault->nth = nth;
      const ChildRun run = runWholeRunInChild(fault, {}, request);
      // A point past the end of the rewrite: the run completed as if nothing had come.
      if ((request && !run.requestMet) || (fault && run.met.empty())) {
        completed = true;
        EXPECT_EQ(run.status, 0) << kind.name;
        EXPECT_EQ(dir.read(listName), lists.complete) << kind.name;
        continue;
      }
      ++broken;
      for (const auto& problem : checkBrokenRun(kind, run, dir, lists)) {
        problems[problem] += " " + std::to_string(nth);
      }
    }
    EXPECT_TRUE(completed) << kind.name << ": the sweep never got past the rewrite";
    EXPECT_GT(broken, kind.fault ? 3 : 100)
        << kind.name << ": too few points of the rewrite were broken";
    for (const auto& [problem, points] : problems) {
      ADD_FAILURE() << kind.name << " at" << points << ": " << problem;
    }
  }
}

// A list that did not exist before the run (an older backup is filtered into a new one)
// is removed again: before the run there was no list.
TEST(BrokenFilter, NewListIsRemovedAgain) {
  const Lists lists = sweepLists();
  ScratchDir dir;
  dir.write("REVODER.CFG", config);
  dir.write(backupName, lists.list);
  const ChildRun run = runWholeRunInChild(std::nullopt, {}, PlannedRequest{SIGTERM, 40});
  EXPECT_TRUE(run.requestMet);
  EXPECT_EQ(run.bySignal, SIGTERM);
  EXPECT_FALSE(dir.exists(listName));
  EXPECT_EQ(dir.read(backupName), lists.list);
  EXPECT_EQ(run.standardError, "vorak: ended by SIGTERM (ABCBBS.ULS is unchanged)\n");
}

// When the list cannot be put back either, the line says where the whole list is.
TEST(BrokenFilter, ListThatCannotBePutBackIsSaidToBeIncomplete) {
  const Lists lists = sweepLists();
  ScratchDir dir;
  dir.write("REVODER.CFG", config);
  dir.write(listName, lists.list);
  const ChildRun run =
      runWholeRunInChild(refusal(FaultCall::writeFile, platform::Status::diskFull, 2, true));
  EXPECT_EQ(run.status, 61);
  EXPECT_EQ(
      run.standardError,
      "vorak: ABCBBS.ULS: Disk full (ABCBBS.ULS is incomplete, ABCBBS.BAK holds the whole list)\n");
  EXPECT_EQ(dir.read(backupName), lists.list);
}

// ---- The backup changed while the list is rewritten ------------------------------------

// Another program changes the backup by its name after block k of the rewrite, and
// SIGTERM follows, for every k: the put-back reads the backup that the check held,
// exactly the bytes it checked, so the list gets its own old bytes back whatever the
// backup's name holds by then.
TEST(BrokenFilter, BackupChangedAfterEveryBlockThenSigtermPutsTheListsOwnBytesBack) {
  const Lists lists = sweepLists();
  const std::string foreign = "*foreign\r\n";
  const struct {
    const char* what;
    std::function<void()> change;
    std::string backupAfter;
  } changes[] = {
      {"a new file renamed over the backup",
       [&] {
         std::ofstream("NEW.TMP", std::ios::binary) << foreign;
         std::filesystem::rename("NEW.TMP", backupName);
       },
       foreign},
      {"a line appended to the backup",
       [&] { std::ofstream(backupName, std::ios::binary | std::ios::app) << foreign; },
       lists.list + foreign},
  };
  const std::string ended = "vorak: ended by SIGTERM (ABCBBS.ULS is unchanged)\n";
  // After the last block, which the trap's close writes, the end's own look at the backup
  // finds the change before the request is taken.
  const std::string changedAtTheEnd =
      "vorak: ABCBBS.BAK: Path/File access error (ABCBBS.BAK changed while ABCBBS.ULS was "
      "rewritten; ABCBBS.ULS is unchanged)\n";
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    int broken = 0;
    int lastBroken = 0;
    int changeSeenAtTheEnd = 0;
    bool completed = false;
    for (int block = 1; block < 100 && !completed; ++block) {
      SCOPED_TRACE("after block " + std::to_string(block));
      ScratchDir dir;
      dir.write("REVODER.CFG", config);
      dir.write(listName, lists.list);
      const ChildRun run = runWholeRunInChild(std::nullopt, {}, std::nullopt,
                                              PlannedChange{block, change.change, SIGTERM});
      ASSERT_EQ(run.failure, "");
      if (!run.changeMade) {
        // Past the last block of the rewrite: nothing came.
        completed = true;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(dir.read(listName), lists.complete);
        continue;
      }
      ++broken;
      lastBroken = block;
      EXPECT_EQ(run.bySignal, SIGTERM);
      if (run.standardError == changedAtTheEnd) {
        changeSeenAtTheEnd = block;
      } else {
        EXPECT_EQ(run.standardError, ended);
      }
      EXPECT_TRUE(dir.read(listName) == lists.list) << "the list does not hold its own old bytes";
      EXPECT_TRUE(dir.read(backupName) == change.backupAfter) << "the backup was touched";
      EXPECT_EQ(run.descriptorsLeft, "");
    }
    EXPECT_TRUE(completed) << "the sweep never got past the rewrite";
    EXPECT_GE(broken, 4) << "the list is written in too few blocks to sweep";
    EXPECT_TRUE(changeSeenAtTheEnd == 0 || changeSeenAtTheEnd == lastBroken)
        << "a change after block " << changeSeenAtTheEnd << " was seen by the end's look";
  }
}

// ---- An exception nobody expects, in an end or in the filter ----------------------

// A layer below that runs out of memory while an end puts the list back, while an end
// closes the files, or while the filter writes: nothing lets the exception out (no abort); the list
// is put back where that can still be done, and the one line says truly what it holds, in words
// made before.
TEST(BrokenFilter, ExceptionInAnEndIsAFailedPutBackNeverAnAbort) {
  const Lists lists = sweepLists();
  const std::string oneBlock = "*a\r\nb\r\nlast\r\n";
  const auto putBackCall = [](FaultCall call) {
    Fault fault = refusal(call, platform::Status::ok, 1, true);
    fault.throwsBadAlloc = true;
    fault.putBackOnly = true;
    fault.fromTheEnd = true;
    return fault;
  };
  Fault closeAtTheNormalEnd = listWriteRefusal();
  closeAtTheNormalEnd.status = platform::Status::ok;
  closeAtTheNormalEnd.throwsBadAlloc = true;
  const std::string incomplete =
      "vorak: ended by SIGTERM (ABCBBS.ULS is incomplete, ABCBBS.BAK holds the whole list)\n";
  const struct {
    const char* what;
    std::string list;
    Fault fault;
    std::optional<PlannedRequest> request;
    int status;  // the exit status, or 0 where the run ends by SIGTERM
    std::string standardError;
    bool listPutBack;
  } cases[] = {
      {"the put-back's read", lists.list, putBackCall(FaultCall::readFile),
       PlannedRequest{SIGTERM, 40}, 0, incomplete, false},
      {"the put-back's write", lists.list, putBackCall(FaultCall::writeFile),
       PlannedRequest{SIGTERM, 40}, 0, incomplete, false},
      {"the put-back's cut", lists.list, putBackCall(FaultCall::truncateFile),
       PlannedRequest{SIGTERM, 40}, 0, incomplete, true},
      // The list fits in one block, which the trap's close writes: the exception comes in
      // the normal end, whose words cannot be made; the list still goes back.
      {"the trap's close", oneBlock, closeAtTheNormalEnd, std::nullopt, 7,
       "vorak: Out of memory (ABCBBS.ULS is unchanged)\n", true},
      // The list takes many blocks: the exception comes in the filter's own flush, before
      // any end has begun.
      {"the filter's flush", lists.list, closeAtTheNormalEnd, std::nullopt, 7,
       "vorak: Out of memory (ABCBBS.ULS is unchanged)\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("REVODER.CFG", config);
    dir.write(listName, c.list);
    const ChildRun run = runWholeRunInChild(c.fault, {}, c.request);
    ASSERT_EQ(run.failure, "") << "the exception was let out";
    EXPECT_FALSE(run.met.empty()) << "the exception was never thrown";
    if (c.request) {
      EXPECT_EQ(run.bySignal, SIGTERM);
    } else {
      EXPECT_TRUE(run.ended);
      EXPECT_EQ(run.status, c.status);
    }
    EXPECT_EQ(run.standardError, c.standardError);
    EXPECT_TRUE(dir.read(backupName) == c.list) << "the backup does not hold the list";
    if (c.listPutBack) {
      EXPECT_TRUE(dir.read(listName) == c.list) << "the list was not put back";
    }
    EXPECT_EQ(run.descriptorsLeft, "");
  }
}

// ---- The real program, a real signal at each block of the rewrite --------------------

// The break key (SIGINT, whoever sends it) and SIGTERM, sent by the process to itself as
// it writes block k of the list, for every k: the list is put back, the terminal too, and
// the next run completes.
TEST(BrokenFilter, RealSignalAtEveryBlockOfTheRewrite) {
  const Lists lists = sweepLists();
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(number));
    int broken = 0;
    for (int block = 1; block < 100; ++block) {
      SCOPED_TRACE("block " + std::to_string(block));
      ScratchDir dir;
      SideDir side;
      dir.write("REVODER.CFG", config);
      dir.write(listName, lists.list);
      const PaneResult result = runProgramInTerminal(
          dir, side,
          {std::string("LD_PRELOAD=") + SHORT_WRITE_SHIM, "SHORT_WRITE_NAME=ABCBBS.ULS",
           "SHORT_WRITE_AT=" + std::to_string(block),
           "SHORT_WRITE_ACTION=signal:" + std::to_string(number),
           "SHORT_WRITE_LOG=" + side.file("shim"), "ASAN_OPTIONS=verify_asan_link_order=0"});
      ASSERT_TRUE(result.ended);
      if (side.read("shim").empty()) {
        // Past the last block: the run was not broken.
        EXPECT_TRUE(result.exited && result.code == 0) << result.details;
        EXPECT_EQ(dir.read(listName), lists.complete);
        break;
      }
      ++broken;
      EXPECT_FALSE(result.exited) << result.details;
      EXPECT_EQ(result.code, number) << result.details;
      EXPECT_TRUE(result.modesSame) << result.details;
      EXPECT_EQ(side.read("err"),
                number == SIGINT ? "vorak: interrupted by the break key (ABCBBS.ULS is unchanged)\n"
                                 : "vorak: ended by SIGTERM (ABCBBS.ULS is unchanged)\n");
      EXPECT_TRUE(dir.read(listName) == lists.list) << "the list was not put back";
      EXPECT_TRUE(dir.read(backupName) == lists.list);

      SideDir again;
      const PaneResult next = runProgramInTerminal(dir, again, {});
      EXPECT_TRUE(next.ended && next.exited && next.code == 0) << next.details;
      EXPECT_TRUE(dir.read(listName) == lists.complete) << "the next run is not complete";
    }
    EXPECT_GE(broken, 4) << "the list is written in too few blocks to sweep";
  }
}

}  // namespace
}  // namespace vorak::testing
