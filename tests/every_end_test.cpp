// The terminal on every end of the built program, seen from outside by term_probe, which
// holds the terminal itself: the normal end, the error ends, an interpreter that leaves
// the terminal changed, SIGTERM while the interpreter runs, an exception that an end
// catches and an abort inside the program. After each, the terminal's modes equal those
// before, field by field, and the exit status shows the real cause. SIGKILL, which no
// program can answer, must show the modes not restored: the harness can fail. (The break, the halt,
// SIGTERM and SIGHUP at the notice and the abnormal end with its prompt are in
// ends_terminal_test.cpp.)
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/host_files.h"
#include "support/scratch_dir.h"
#include "support/side_dir.h"
#include "support/tmux_session.h"

namespace vorak::testing {
namespace {

using namespace std::chrono_literals;

const std::string list = "*kept\r\ndropped\r\nlast\r\n";
const std::string filtered = "*kept\r\nlast\r\n";

// How a case is ended: it runs by itself (a key typed now and then ends the pause), or it
// is killed by a signal once `ready` holds.
struct EndCase {
  const char* name;
  std::function<void(const ScratchDir&)> files;
  // The program's environment changes and, for a shim, its preload; from the side dir.
  std::function<std::vector<std::string>(const SideDir&)> environment;
  int killWith = 0;                                               // 0: no kill
  std::function<bool(const TmuxSession&, const SideDir&)> ready;  // when to kill
  bool exited;
  int code;  // exit status, or the signal
  bool modesSame;
  std::function<void(const ScratchDir&)> afterwards;  // checks of the files
};

bool noticeShown(const TmuxSession& pane, const SideDir&) {
  for (const auto& row : pane.screen()) {
    if (row.find("Hallo") != std::string::npos) return true;
  }
  return false;
}

void listAndConfig(const ScratchDir& dir) {
  dir.write("REVODER.CFG", config);
  dir.write("ABCBBS.ULS", list);
}

// The shim's environment for a write to the list file that throws or aborts.
std::vector<std::string> shimEnvironment(const SideDir& side, const char* action) {
  return {std::string("LD_PRELOAD=") + SHORT_WRITE_SHIM,
          "SHORT_WRITE_NAME=ABCBBS.ULS",
          "SHORT_WRITE_AT=1",
          std::string("SHORT_WRITE_ACTION=") + action,
          "SHORT_WRITE_LOG=" + side.file("shim"),
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

void backupHoldsTheList(const ScratchDir& dir) {
  EXPECT_TRUE(dir.read("ABCBBS.BAK") == list) << "the backup does not hold the list";
}

const std::vector<EndCase>& endCases() {
  static const std::vector<EndCase> cases = {
      {"normal end",
       listAndConfig,
       {},
       0,
       {},
       true,
       0,
       true,
       [](const ScratchDir& dir) { EXPECT_EQ(dir.read("ABCBBS.ULS"), filtered); }},
      {"no REVODER.CFG", [](const ScratchDir&) {}, {}, 0, {}, true, 53, true, {}},
      {"home BBS with a pipe sign",
       [](const ScratchDir& dir) { dir.write("REVODER.CFG", "HOMEBBS a|b\r\n"); },
       {},
       0,
       {},
       true,
       64,
       true,
       {}},
      {"home BBS with a DEL byte",
       [](const ScratchDir& dir) { dir.write("REVODER.CFG", "HOMEBBS a\177b\r\n"); },
       {},
       0,
       {},
       true,
       64,
       true,
       {}},
      {"interpreter that cannot be started",
       listAndConfig,
       [](const SideDir& side) { return std::vector<std::string>{"COMSPEC=" + side.file("none")}; },
       0,
       {},
       true,
       5,
       true,
       [](const ScratchDir& dir) { EXPECT_EQ(dir.read("ABCBBS.ULS"), list); }},
      {"backup that is a directory",
       [](const ScratchDir& dir) {
         listAndConfig(dir);
         std::filesystem::create_directory(dir.path() / "ABCBBS.BAK");
       },
       {},
       0,
       {},
       true,
       75,
       true,
       [](const ScratchDir& dir) { EXPECT_EQ(dir.read("ABCBBS.ULS"), list); }},
      // The interpreter leaves the terminal without echo and in raw mode; the program's
      // end puts back the modes the user had, not those the interpreter left.
      {"interpreter that changes the terminal and returns",
       listAndConfig,
       [](const SideDir& side) {
         return std::vector<std::string>{
             "COMSPEC=" +
             side.script("interp.sh",
                         "stty raw -echo\nexec " + shellQuoted(VORAK_CMD_BINARY) + " \"$@\"\n")};
       },
       0,
       {},
       true,
       0,
       true,
       [](const ScratchDir& dir) { EXPECT_EQ(dir.read("ABCBBS.ULS"), filtered); }},
      {"SIGTERM while the interpreter runs", listAndConfig,
       [](const SideDir& side) {
         return std::vector<std::string>{
             "COMSPEC=" + side.script("interp.sh", "echo $$ > " + shellQuoted(side.file("pid")) +
                                                       "\nexec sleep 60\n")};
       },
       SIGTERM,
       [](const TmuxSession&, const SideDir& side) {
         return std::filesystem::exists(side.file("pid"));
       },
       false, SIGTERM, true,
       [](const ScratchDir& dir) { EXPECT_EQ(dir.read("ABCBBS.ULS"), list); }},
      // The first write of the list throws. The list fits in one block, which the trap's
      // close writes: the end catches the exception, puts the list back and ends as an
      // internal error (51), never by abort.
      {"exception in the end",
       listAndConfig,
       [](const SideDir& side) { return shimEnvironment(side, "throw"); },
       0,
       {},
       true,
       51,
       true,
       [](const ScratchDir& dir) {
         backupHoldsTheList(dir);
         EXPECT_EQ(dir.read("ABCBBS.ULS"), list) << "the list was not put back";
       }},
      {"abort",
       listAndConfig,
       [](const SideDir& side) { return shimEnvironment(side, "abort"); },
       0,
       {},
       false,
       SIGABRT,
       true,
       backupHoldsTheList},
      // The negative control: nothing runs after SIGKILL, so the modes the program set
      // for the notice stay, and the harness must see that.
      {"SIGKILL", listAndConfig, {}, SIGKILL, noticeShown, false, SIGKILL, false, {}},
  };
  return cases;
}

TEST(EveryEnd, PutsTheTerminalBackAndTellsTheCause) {
  const std::string notRefused = startsAreNotRefusedHere();
  for (const auto& c : endCases()) {
    SCOPED_TRACE(c.name);
    if (!notRefused.empty() && std::strcmp(c.name, "interpreter that cannot be started") == 0) {
      continue;
    }
    ScratchDir dir;
    SideDir side;
    c.files(dir);
    std::vector<std::string> environment = {"-COMSPEC", "-NO87"};
    if (c.environment) {
      for (const auto& entry : c.environment(side)) environment.push_back(entry);
    }
    TmuxSession pane(dir.path(), VORAK_BINARY, {}, environment);
    PaneResult result;
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    if (c.killWith != 0) {
      while (!c.ready(pane, side) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      ASSERT_TRUE(c.ready(pane, side)) << "never ready to be killed";
      ASSERT_EQ(::kill(pane.programPid(), c.killWith), 0);
      // A request noted while the interpreter runs is taken once it has ended; the
      // signal is pending before the interpreter is ended, so it is noted first.
      if (std::filesystem::exists(side.file("pid"))) {
        const int pid = std::atoi(readAll(side.file("pid")).c_str());
        if (pid > 0) ::kill(pid, SIGKILL);
      }
      result = pane.waitForEnd();
    } else {
      for (;;) {
        result = pane.waitForEnd(300ms);
        if (result.ended || std::chrono::steady_clock::now() > deadline) break;
        pane.sendKeys("x");
      }
    }
    // The interpreter that was left waiting.
    if (std::filesystem::exists(side.file("pid"))) {
      const int pid = std::atoi(readAll(side.file("pid")).c_str());
      if (pid > 0) ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(result.ended) << "the program did not end";
    EXPECT_EQ(result.exited, c.exited) << result.details;
    EXPECT_EQ(result.code, c.code) << result.details;
    EXPECT_EQ(result.modesSame, c.modesSame) << result.details;
    if (c.afterwards) c.afterwards(dir);
    if (std::strcmp(c.name, "exception in the end") == 0 || std::strcmp(c.name, "abort") == 0) {
      EXPECT_NE(readAll(side.file("shim")).find("write 1"), std::string::npos)
          << "the shim did not act";
    }
  }
  if (!notRefused.empty()) {
    GTEST_SKIP() << "the interpreter that cannot be started is not run: " << notRefused;
  }
}

}  // namespace
}  // namespace vorak::testing
