// Every OS call of a whole run refused in turn. For each kind of call and each fault,
// transient (that one call) and persistent (that call and every later one), call N is
// refused for N = 1, 2, ... until a run no longer meets the fault; that last run must be
// a clean success, which shows that the sweep reached every call of the kind. After every
// run the promise is checked: the backup still holds every byte of the list as it was;
// the list is complete, or the run says with a non-zero status and a message naming the
// file that it is not; no stray file and no open descriptor is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "services/run_error.h"
#include "support/host_files.h"
#include "support/scratch_dir.h"
#include "support/whole_run_child.h"

namespace vorak::testing {
using namespace vorak::services;
namespace {

using namespace std::string_literals;
using platform::SpawnOutcome;
using platform::Status;

// A list of several blocks: kept lines, dropped lines, and a last line the filter
// writes once more. `filtered` is what a complete run makes of it.
struct ListPair {
  std::string list;
  std::string filtered;
};

ListPair makeList(const char* tag) {
  ListPair pair;
  for (int i = 1; i <= 60; ++i) {
    const std::string kept =
        "*" + std::string(tag) + " kept line " + std::to_string(i) + " ........";
    pair.list += kept + "\r\n";
    pair.filtered += kept + "\r\n";
    pair.list += "dropped line " + std::to_string(i) + "\r\n";
  }
  pair.list += "last line\r\n";
  pair.filtered += "last line\r\n";
  return pair;
}

// The mark of a rewrite under way, beside the list.
constexpr const char* markName = ".ABCBBS.ULS.vorak-rewrite";

// The files before a run, the interpreter, and how a run without a fault ends: its
// status and what it leaves in the list.
struct Scenario {
  const char* name;
  std::optional<std::string> list;
  std::optional<std::string> backup;
  std::string completeList;
  std::string interpreter;  // COMSPEC; empty for the default, vorak-cmd
  int cleanStatus = 0;
};

std::vector<Scenario> scenarios() {
  const ListPair current = makeList("new");
  const ListPair older = makeList("old");
  return {
      // The usual run: the list is copied to a new backup and rewritten from it.
      {"list only", current.list, std::nullopt, current.filtered, "", 0},
      // No list, but a backup of an earlier run: the copy fails inside the interpreter,
      // and the old backup is filtered into a new list file.
      {"old backup only", std::nullopt, older.list, older.filtered, "", 0},
      // A newer list and an old backup, and an interpreter that copies nothing: the list
      // must not be rewritten from the old backup; the run ends with 75 and the list
      // keeps its bytes.
      {"copy not made over an old backup", current.list, older.list, current.list, "/bin/true", 75},
  };
}

// The faults a call can meet.
std::vector<Fault> faultsOf(FaultCall call) {
  const auto refusals = [call](std::initializer_list<Status> statuses) {
    std::vector<Fault> faults;
    for (const Status status : statuses) faults.push_back(refusal(call, status));
    return faults;
  };
  switch (call) {
    case FaultCall::openForReading:
    case FaultCall::openForWriting:
    case FaultCall::readFile:
      return refusals({Status::accessDenied, Status::deviceIoError, Status::sharingViolation,
                       Status::lockViolation});
    case FaultCall::createFile:
      // A full disk leaves no room for the entry.
      return refusals({Status::noDirectoryEntry, Status::accessDenied, Status::deviceIoError,
                       Status::sharingViolation});
    case FaultCall::writeFile: {
      std::vector<Fault> faults = refusals(
          {Status::diskFull, Status::accessDenied, Status::deviceIoError, Status::lockViolation});
      faults.push_back(refusal(call, Status::diskFull));
      faults.back().storeHalf = true;
      return faults;
    }
    case FaultCall::truncateFile:
      return refusals(
          {Status::diskFull, Status::accessDenied, Status::deviceIoError, Status::lockViolation});
    case FaultCall::closeFile:
      return refusals({Status::diskFull, Status::accessDenied, Status::deviceIoError});
    case FaultCall::currentDirectory:
      return refusals({Status::accessDenied, Status::deviceIoError});
    case FaultCall::runProgram: {
      std::vector<Fault> faults(2, refusal(call, Status::other));
      faults[0].spawnOutcome = SpawnOutcome::noMemory;
      faults[1].spawnOutcome = SpawnOutcome::refused;
      return faults;
    }
    case FaultCall::fileIdentity:
      // The system cannot tell what the name is.
      return refusals({Status::accessDenied});
    case FaultCall::duplicateHandle:
      // No descriptor left for the second hold on a file.
      return refusals({Status::noFreeHandle});
    case FaultCall::syncFile:
      // A disk that fails, or a file system that finds no room only when it writes back.
      return refusals({Status::deviceIoError, Status::diskFull});
    case FaultCall::syncDirectory:
      return refusals({Status::deviceIoError});
    case FaultCall::renameFile:
      return refusals({Status::diskFull, Status::accessDenied, Status::deviceIoError});
  }
  return {};
}

// The error number a refusal must raise, by the refusal tables of the file channels, the
// critical device errors and the command call.
int expectedNumber(const MetFault& met, const Fault& fault) {
  const Status status = fault.status;
  if (status == Status::deviceIoError && met.call != FaultCall::currentDirectory &&
      met.call != FaultCall::runProgram) {
    return 57;
  }
  switch (met.call) {
    case FaultCall::openForReading:
    case FaultCall::openForWriting:
      return status == Status::sharingViolation || status == Status::lockViolation ? 70 : 75;
    case FaultCall::createFile:
      return status == Status::noDirectoryEntry ? 67 : 75;
    case FaultCall::closeFile:
      // The close of a file just created is still part of its creation.
      if (met.closeAfterCreate) return status == Status::diskFull ? 67 : 75;
      [[fallthrough]];
    case FaultCall::readFile:
    case FaultCall::writeFile:
    case FaultCall::truncateFile:
    case FaultCall::syncFile:
    case FaultCall::syncDirectory:
    case FaultCall::renameFile:
      switch (status) {
        case Status::diskFull:
          return 61;
        case Status::sharingViolation:
        case Status::lockViolation:
          return 70;
        default:
          return 75;
      }
    case FaultCall::currentDirectory:
      return 68;
    case FaultCall::runProgram:
      return fault.spawnOutcome == SpawnOutcome::noMemory ? 7 : 5;
    case FaultCall::fileIdentity:
      // A list whose existence cannot be told is not rewritten: it is left alone.
      return 75;
    case FaultCall::duplicateHandle:
      return 67;
  }
  return -1;
}

// The name the program gave the file at `path`: its last component.
std::string programName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The bytes of a file, or nothing when it does not exist.
std::optional<std::string> contents(const ScratchDir& dir, const std::string& name) {
  if (!dir.exists(name)) return std::nullopt;
  return dir.read(name);
}

// `text` as a regular expression that matches it literally.
std::string literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)");
}

// Everything a run broke of the promise; empty when it kept it.
std::vector<std::string> promiseBroken(const Scenario& scenario, const ScratchDir& dir,
                                       const ChildRun& run, const Fault& fault) {
  std::vector<std::string> broken;
  if (!run.failure.empty()) {
    broken.push_back(run.failure + "; standard error: " + run.standardError);
    return broken;
  }
  if (!run.ended) broken.push_back("the run did not end through the program's end");
  if (run.byInterrupt) broken.push_back("the run ended as if interrupted");
  if (!run.descriptorsLeft.empty()) {
    broken.push_back("descriptors left open:\n" + run.descriptorsLeft);
  }

  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "REVODER.CFG" && name != listName && name != backupName && name != markName) {
      broken.push_back("stray file " + name);
    }
  }
  if (contents(dir, "REVODER.CFG") != std::string(config)) broken.push_back("REVODER.CFG changed");

  const auto list = contents(dir, listName);
  const auto backup = contents(dir, backupName);
  // A list cut short keeps the mark of its rewrite, so that the next run puts it back
  // instead of copying it over the backup; a whole list keeps none, unless putting it
  // back could not be finished (its bytes may be whole, but the system did not say they
  // last) or the directory could not be synced to make the mark's removal last.
  const bool whole = list == scenario.list || list == scenario.completeList;
  bool directoryUnsynced = false;
  for (const auto& met : run.met) directoryUnsynced |= met.call == FaultCall::syncDirectory;
  const bool putBackFailed =
      run.standardError.find(std::string(listName) + " is incomplete") != std::string::npos;
  if (!whole && !dir.exists(markName)) {
    broken.push_back("the list is cut short and no mark says so");
  }
  if (whole && dir.exists(markName) && !directoryUnsynced && !putBackFailed) {
    broken.push_back("the mark is left beside a whole list");
  }
  // Every byte of the list as it was survives: in the backup, or in the list untouched.
  if (scenario.list) {
    if (list != scenario.list && backup != scenario.list) {
      broken.push_back("the list changed and the backup does not hold it as it was");
    }
  } else if (backup != scenario.backup) {
    broken.push_back("the old backup changed");
  }
  if (scenario.backup && backup != scenario.backup && backup != scenario.list) {
    broken.push_back("the old backup changed, and not into a copy of the list");
  }
  const bool complete = list == scenario.completeList;
  const bool untouched = list == scenario.list;

  if (run.status == 0) {
    if (!complete) broken.push_back("status 0, but the list is not complete");
    if (scenario.list && backup != scenario.list) {
      broken.push_back("status 0 without a backup of the list");
    }
    if (!run.standardError.empty()) {
      broken.push_back("status 0 with standard error: " + run.standardError);
    }
    if (!run.met.empty()) {
      // Only a refusal that changed nothing may pass unnoticed.
      if (!complete) broken.push_back("a refusal was met and the run says nothing");
    }
    return broken;
  }

  // A failed run: the status is the number of a refusal it met (or, with none met, the
  // scenario's own), and it says so.
  std::set<int> numbers;
  std::set<std::string> names;
  for (const auto& met : run.met) {
    numbers.insert(expectedNumber(met, fault));
    if (!met.path.empty() && met.call != FaultCall::runProgram) names.insert(programName(met.path));
  }
  if (scenario.cleanStatus != 0) numbers.insert(scenario.cleanStatus);
  if (run.met.empty() && run.status != scenario.cleanStatus) {
    broken.push_back("status " + std::to_string(run.status) + " without a refusal");
  } else if (!numbers.count(run.status)) {
    std::string expected;
    for (const int number : numbers) expected += " " + std::to_string(number);
    broken.push_back("status " + std::to_string(run.status) + ", expected" + expected);
  }
  const std::string text(errorText(run.status));
  const std::regex report(
      "\r\n" + literal(text) +
      " in line No line number in module VORAK    at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  const bool reported = std::regex_search(run.standardOutput, report);
  const std::regex line("vorak: (([^:\n]+): )?" + literal(text) + "( \\(([^\n]*)\\))?\n");
  std::smatch said;
  const bool toldOnError = std::regex_match(run.standardError, said, line);
  // An abnormal end once the list was opened for output has both: the report, and the
  // line that says what the list holds.
  const bool saysWhatTheListHolds =
      toldOnError &&
      (said[4].str().find(std::string(listName) + " is unchanged") != std::string::npos ||
       said[4].str().find(std::string(listName) + " is incomplete") != std::string::npos);
  if (reported == toldOnError && !(reported && saysWhatTheListHolds)) {
    broken.push_back(std::string(reported ? "both" : "neither") +
                     " the report and a line on standard error; standard error: '" +
                     run.standardError + "', standard output: '" + run.standardOutput + "'");
  }
  if (toldOnError) {
    const std::string named = said[2];
    const bool fileCall = !names.empty() && run.status != scenario.cleanStatus;
    if (fileCall && !names.count(named)) {
      broken.push_back("the message names '" + named +
                       "', not the file refused: " + run.standardError);
    }
    if (!fileCall && !run.met.empty() && run.met.front().call == FaultCall::currentDirectory &&
        named.empty()) {
      broken.push_back("the message names no file: " + run.standardError);
    }
    // A list that is neither as it was nor complete must be named, or the caller cannot
    // tell that it is cut short.
    if (!complete && !untouched && run.standardError.find(listName) == std::string::npos) {
      broken.push_back("the list is left incomplete and the message does not say so: " +
                       run.standardError);
    }
  }
  return broken;
}

// The longest line the filter reads.
constexpr std::size_t readLimitForRuns = 32766;

// How many runs a sweep may take before it counts as never ending.
constexpr int sweepLimit = 200;

// Sweeps every fault of `call` over every scenario, transient and persistent; with
// `positioned`, only over the calls at an offset (the reads of the copy check and of the
// put-back), counted apart. A problem is reported once per sweep, with every N that
// showed it.
void sweep(FaultCall call, bool positioned = false) {
  for (const auto& scenario : scenarios()) {
    for (Fault fault : faultsOf(call)) {
      fault.putBackOnly = positioned;
      for (const bool persistent : {false, true}) {
        const std::string row = std::string(scenario.name) + ": " + callName(call) +
                                (positioned ? " at an offset" : "") + " refused with " +
                                faultName(fault) +
                                (persistent ? " from call N on" : " at call N only");
        std::map<std::string, std::string> problems;  // problem -> the Ns that showed it
        bool cleanRunSeen = false;
        for (int n = 1; n <= sweepLimit && !cleanRunSeen; ++n) {
          ScratchDir dir;
          dir.write("REVODER.CFG", config);
          if (scenario.list) dir.write(listName, *scenario.list);
          if (scenario.backup) dir.write(backupName, *scenario.backup);

          fault.nth = n;
          fault.persistent = persistent;
          const ChildRun run = runWholeRunInChild(fault, scenario.interpreter);
          std::vector<std::string> found = promiseBroken(scenario, dir, run, fault);
          if (run.failure.empty() && run.met.empty()) {
            // The fault was never met: the run made fewer calls than N, and it must end
            // as the scenario ends without a fault.
            cleanRunSeen = true;
            // The calls at an offset are counted among all of their kind.
            if (!positioned && run.calls[static_cast<std::size_t>(call)] >= n) {
              found.push_back("the call was made but the fault was not met");
            }
            if (run.status != scenario.cleanStatus) {
              found.push_back("the run after the last call ended with " +
                              std::to_string(run.status));
            }
          }
          for (const auto& problem : found) problems[problem] += " " + std::to_string(n);
        }
        for (const auto& [problem, ns] : problems) {
          ADD_FAILURE() << row << ", N =" << ns << ": " << problem;
        }
        EXPECT_TRUE(cleanRunSeen) << row << ": no clean run within " << sweepLimit << " runs";
      }
    }
  }
}

TEST(FaultSweep, OpenForReading) { sweep(FaultCall::openForReading); }
TEST(FaultSweep, OpenForWriting) { sweep(FaultCall::openForWriting); }
TEST(FaultSweep, CreateFile) { sweep(FaultCall::createFile); }
TEST(FaultSweep, ReadFile) { sweep(FaultCall::readFile); }
TEST(FaultSweep, WriteFile) { sweep(FaultCall::writeFile); }
TEST(FaultSweep, TruncateFile) { sweep(FaultCall::truncateFile); }
TEST(FaultSweep, CloseFile) { sweep(FaultCall::closeFile); }
TEST(FaultSweep, CurrentDirectory) { sweep(FaultCall::currentDirectory); }
TEST(FaultSweep, InterpreterStart) { sweep(FaultCall::runProgram); }
TEST(FaultSweep, FileIdentity) { sweep(FaultCall::fileIdentity); }
TEST(FaultSweep, PositionedReads) { sweep(FaultCall::readFile, true); }
TEST(FaultSweep, DuplicateHandle) { sweep(FaultCall::duplicateHandle); }
TEST(FaultSweep, SyncFile) { sweep(FaultCall::syncFile); }
TEST(FaultSweep, SyncDirectory) { sweep(FaultCall::syncDirectory); }
TEST(FaultSweep, RenameFile) { sweep(FaultCall::renameFile); }

// Without any fault, every scenario ends as it should: the sweeps' reference runs.
TEST(FaultSweep, RunsWithoutAFaultSucceed) {
  for (const auto& scenario : scenarios()) {
    ScratchDir dir;
    dir.write("REVODER.CFG", config);
    if (scenario.list) dir.write(listName, *scenario.list);
    if (scenario.backup) dir.write(backupName, *scenario.backup);
    const ChildRun run = runWholeRunInChild(std::nullopt, scenario.interpreter);
    EXPECT_EQ(run.status, scenario.cleanStatus)
        << scenario.name << ": " << run.failure << run.standardError;
    for (const auto& problem : promiseBroken(scenario, dir, run, Fault{})) {
      ADD_FAILURE() << scenario.name << ": " << problem;
    }
    if (scenario.cleanStatus == 0) {
      EXPECT_GT(run.calls[static_cast<std::size_t>(FaultCall::writeFile)], 1)
          << scenario.name << ": the list must take more than one block";
    }
  }
}

// A list line at the read limit passes; one byte more stops the filter with 5, and the
// list it leaves behind is then cut short, so the message must say so.
TEST(WholeRunLimits, ListLineAtAndOverTheReadLimit) {
  const struct {
    const char* what;
    std::size_t length;
    int status;
  } cases[] = {
      {"line of 32766", readLimitForRuns, 0},
      {"line of 32767", readLimitForRuns + 1, 5},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string longLine = "*" + std::string(c.length - 1, 'L');
    const std::string list = "*first\r\n" + longLine + "\r\nlast\r\n";
    dir.write("REVODER.CFG", config);
    dir.write(listName, list);
    const ChildRun run = runWholeRunInChild(std::nullopt);
    ASSERT_EQ(run.failure, "") << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_TRUE(contents(dir, backupName) == list)
        << c.what << ": the backup does not hold the list";
    EXPECT_EQ(run.descriptorsLeft, "") << c.what;
    if (c.status == 0) {
      // Every line is kept, and the unmarked last line is written once, at the end.
      EXPECT_TRUE(contents(dir, listName) == list) << c.what << ": the list is not complete";
      EXPECT_EQ(run.standardError, "") << c.what;
    } else {
      EXPECT_EQ(run.standardError.rfind("vorak: ABCBBS.BAK: Illegal function call", 0), 0u)
          << c.what << ": " << run.standardError;
      if (contents(dir, listName) != list) {
        EXPECT_NE(run.standardError.find(listName), std::string::npos)
            << c.what << ": the list is left incomplete and the message does not say so: "
            << run.standardError;
      }
    }
  }
}

// A file system that delivers less than a block anywhere before the end (a FUSE or
// network mount, a file that grows): each run reads in short reads of its own, the
// configuration and the backup alike, and must leave the list and the redirected output
// byte for byte as the run in whole blocks does.
TEST(WholeRunShortReads, ListAndOutputAreThoseOfTheRunInWholeBlocks) {
  // The usual list, then a kept line over two blocks, one with a LF in it, one with a
  // NUL, one ended by CR CR LF (an empty line behind it), and an unmarked last line.
  const ListPair usual = makeList("new");
  const std::string longLine = "*" + std::string(700, 'w');
  const std::string more = longLine + "\r\n*lf\ninside\r\n*nul\0dropped\r\n*cr\r\r\n"s;
  const std::string moreKept = longLine + "\r\n*lf\ninside\r\n*nuldropped\r\n*cr\r\n";
  const std::string list = usual.list + more + " last\r\n";
  const std::string filtered =
      usual.filtered.substr(0, usual.filtered.size() - 11) + moreKept + " last\r\n";
  const struct {
    const char* name;
    std::string list;
    std::string filtered;  // the list as a complete run leaves it
    std::vector<std::vector<std::size_t>> reads;
  } cases[] = {
      {"a list of many blocks",
       list,
       filtered,
       {{1}, {37}, {10, 1, 512}, {511, 1, 2}, {100, 3, 512, 7, 260}}},
      // The configuration takes two reads (its bytes, then the end); then the CR of the
      // kept line ends a block of 10 bytes, the LF alone is the next, and the filter's end
      // test reads the block behind it before the line is written as the last one.
      {"a CR at the end of a short block",
       "L1\r\n*xyzw\r\n\032ABCDEFGH",
       "*xyzw\r\n*xyzw\r\n",
       {{512, 512, 10, 1, 512}}},
  };
  for (const auto& c : cases) {
    const auto runOf = [&](const ReadSizes& reads) {
      ScratchDir dir;
      dir.write("REVODER.CFG", config);
      dir.write(listName, c.list);
      const ChildRun run = runWholeRunInChild(std::nullopt, {}, {}, {}, reads);
      return std::make_tuple(run, contents(dir, listName), contents(dir, backupName));
    };
    const auto [whole, wholeList, wholeBackup] = runOf({});
    ASSERT_EQ(whole.failure, "") << c.name;
    ASSERT_EQ(whole.status, 0) << c.name << ": " << whole.standardError;
    ASSERT_TRUE(wholeList == c.filtered)
        << c.name << ": the run in whole blocks leaves " << wholeList.value_or("no list");
    for (const auto& sizes : c.reads) {
      std::string shown;
      for (const std::size_t size : sizes) shown += " " + std::to_string(size);
      SCOPED_TRACE(std::string(c.name) + ", reads of" + shown + ", over and over");
      const auto [run, list, backup] = runOf(sizes);
      ASSERT_EQ(run.failure, "");
      EXPECT_EQ(run.status, 0) << run.standardError;
      EXPECT_TRUE(list == wholeList) << "the list: " << list.value_or("none");
      EXPECT_TRUE(backup == wholeBackup) << "the backup changed";
      EXPECT_EQ(run.standardOutput, whole.standardOutput);
      EXPECT_EQ(run.standardError, whole.standardError);
      EXPECT_EQ(run.descriptorsLeft, "");
    }
  }
}

}  // namespace
}  // namespace vorak::testing
