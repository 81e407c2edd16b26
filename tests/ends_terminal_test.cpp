// The program's ends in a real terminal: the break key, the halt key, a full disk while
// the list file is closed, and ends from outside. After each, the terminal's modes are
// what they were before, as the probe that holds the pane sees them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_files.h"
#include "support/other_user.h"
#include "support/pty_child.h"
#include "support/scratch_dir.h"
#include "support/tmux_session.h"

namespace vorak::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* prompt = "Hit any key to return to system";
const std::vector<std::string> cleanEnvironment = {"-COMSPEC", "-NO87"};

// The lines of `text`, each ended by CR LF.
std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// A list of `count` kept lines with a dropped line after every ninth; and the kept
// lines alone, as the filter writes them.
struct LongList {
  std::string list;
  std::vector<std::string> kept;
};
LongList longList(int count) {
  LongList result;
  char line[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "*line %07d keep", i);
    result.list += std::string(line) + "\r\n";
    result.kept.emplace_back(line);
    if (i % 9 == 8) result.list += "drop this one\r\n";
  }
  return result;
}

// Answers the prompt and waits for the end. A key typed during the prompt's short pause
// is type-ahead and emptied away, so the key is typed again until one is read.
PaneResult answerPrompt(const TmuxSession& pane) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    pane.sendKeys("x");
    const PaneResult result = pane.waitForEnd(500ms);
    if (result.ended) return result;
  }
  return pane.waitForEnd(0ms);
}

// The screen's rows as one text, for failure messages.
std::string shown(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += "|" + row + "\n";
  return text;
}

TEST(BreakKey, DuringTheNoticePauseEndsThePauseAndTheProgram) {
  ScratchDir dir;
  const std::string list = crlf({"*PE1ABC keep", "PA3DEF drop", "PD2MNO last"});
  dir.write("REVODER.CFG", config);
  dir.write("ABCBBS.ULS", list);
  TmuxSession pane(dir.path(), VORAK_BINARY, {}, cleanEnvironment);
  ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
  pane.sendKeys("C-c");
  // The pause lasts 8 seconds; the break must not wait for it.
  EXPECT_TRUE(pane.waitForText("*Break*", 5s)) << shown(pane.screen());
  ASSERT_TRUE(pane.waitForText(prompt)) << shown(pane.screen());
  // "*Break*" stands at the cursor below the notice; the prompt follows a line end.
  const auto rows = pane.screen();
  int breakRow = -1;
  for (int r = 0; r < 25; ++r) {
    if (rows[r].find("*Break*") != std::string::npos) breakRow = r;
  }
  ASSERT_GE(breakRow, 0);
  ASSERT_LT(breakRow, 24);
  EXPECT_EQ(rows[breakRow + 1], prompt) << shown(rows);
  EXPECT_FALSE(pane.waitForEnd(0ms).ended) << "ended without the key";

  const PaneResult result = answerPrompt(pane);
  ASSERT_TRUE(result.ended);
  EXPECT_FALSE(result.exited) << result.details;
  EXPECT_EQ(result.code, SIGINT) << result.details;
  EXPECT_TRUE(result.modesSame) << result.details;
  EXPECT_EQ(dir.read("ABCBBS.ULS"), list);
  EXPECT_EQ(dir.read("ABCBBS.BAK"), list);
}

// A list cut short would be lost by the next run, which copies it over the backup: the
// break puts the list's old bytes back and says so.
TEST(BreakKey, WhileTheFilterRunsPutsTheListBack) {
  ScratchDir dir;
  const LongList big = longList(1200000);
  dir.write("REVODER.CFG", config);
  dir.write("ABCBBS.ULS", big.list);
  TmuxSession pane(dir.path(), VORAK_BINARY, {}, cleanEnvironment);
  ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
  pane.sendKeys("x");
  ASSERT_TRUE(pane.waitForText("*line ")) << "the filter shows no line";
  // Hold the program still while the key goes in, so that the break surely comes while
  // the filter runs.
  const int pid = pane.programPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_FALSE(pane.waitForEnd(0ms).ended)
      << "the filter ended before the break; make the list longer";
  pane.sendKeys("C-c");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!signalWaiting(pid, SIGINT) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(signalWaiting(pid, SIGINT));
  ASSERT_EQ(kill(pid, SIGCONT), 0);

  ASSERT_TRUE(pane.waitForText("*Break*")) << shown(pane.screen());
  ASSERT_TRUE(pane.waitForText(prompt)) << shown(pane.screen());
  // The list is whole before anyone waits: while the prompt waits for its key.
  EXPECT_TRUE(dir.read("ABCBBS.ULS") == big.list) << "the list is not whole while the prompt waits";
  const PaneResult result = answerPrompt(pane);
  ASSERT_TRUE(result.ended);
  EXPECT_FALSE(result.exited) << result.details;
  EXPECT_EQ(result.code, SIGINT) << result.details;
  EXPECT_TRUE(result.modesSame) << result.details;

  // Both files hold the list as it was, and the line below the prompt says so.
  EXPECT_TRUE(dir.read("ABCBBS.BAK") == big.list);
  EXPECT_TRUE(dir.read("ABCBBS.ULS") == big.list) << "the list was not put back";
  EXPECT_TRUE(pane.waitForText("vorak: interrupted by the break key (ABCBBS.ULS is unchanged)", 5s))
      << shown(pane.screen());
}

TEST(HaltKey, HaltsBeforeTheNextStepUntilAFurtherKey) {
  ScratchDir dir;
  const std::string list = crlf({"*a", "b", "*c"});
  dir.write("REVODER.CFG", config);
  dir.write("ABCBBS.ULS", list);
  TmuxSession pane(dir.path(), VORAK_BINARY, {}, cleanEnvironment);
  ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
  // The halt key ends the pause, like any key; the halt then holds the program before
  // the screen is cleared.
  pane.sendKeys("C-z");
  // Left alone, the rest of the run takes a moment; halted, it does not go on at all.
  EXPECT_FALSE(pane.waitForEnd(2s).ended) << "the program did not halt";
  EXPECT_EQ(dir.read("ABCBBS.ULS"), list) << "the filter ran during the halt";
  EXPECT_TRUE(pane.waitForText("Hallo", 0ms)) << shown(pane.screen());

  pane.sendKeys("y");
  const PaneResult result = pane.waitForEnd();
  ASSERT_TRUE(result.ended);
  EXPECT_TRUE(result.exited) << result.details;
  EXPECT_EQ(result.code, 0) << result.details;
  EXPECT_TRUE(result.modesSame) << result.details;
  EXPECT_EQ(dir.read("ABCBBS.ULS"), crlf({"*a", "*c", "*c"}));
}

TEST(EndFromOutside, PutsTheTerminalBackAndEndsByTheSignal) {
  for (const int number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    ScratchDir dir;
    dir.write("REVODER.CFG", config);
    dir.write("ABCBBS.ULS", crlf({"*a", "b"}));
    TmuxSession pane(dir.path(), VORAK_BINARY, {}, cleanEnvironment);
    ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
    ASSERT_EQ(kill(pane.programPid(), number), 0);
    const PaneResult result = pane.waitForEnd();
    ASSERT_TRUE(result.ended);
    EXPECT_FALSE(result.exited) << result.details;
    EXPECT_EQ(result.code, number) << result.details;
    EXPECT_TRUE(result.modesSame) << result.details;
  }
}

// A list of 512 kept lines of 16 bytes: exactly two pages of 4 KB.
std::string twoPageList() {
  std::string text;
  char line[32];
  for (int i = 0; i < 512; ++i) {
    std::snprintf(line, sizeof line, "*kept line %03d\r\n", i);
    text += line;
  }
  return text;
}

// Whether this machine lets a test mount a file system of its own in a private
// namespace.
bool privateMountsWork() {
  requireTool("unshare");
  return std::system("unshare -rm sh -c 'mount -t tmpfs -o size=4k tmpfs /mnt' >/dev/null 2>&1") ==
         0;
}

TEST(FullDisk, WhileTheHandlerClosesTheListReportsAndEndsWithDiskFull) {
  if (!privateMountsWork()) {
    GTEST_SKIP() << "the kernel or the sandbox refuses a private mount namespace (unshare -rm) for "
                    "a small tmpfs";
  }
  const std::regex report(
      "Disk full in line No line number in module VORAK    at address [0-9A-F]{4}:[0-9A-F]{4}");
  for (const bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "standard output redirected to a file" : "on the console");
    ScratchDir dir;
    const std::string list = twoPageList();
    dir.write("REVODER.CFG", config);
    dir.write("ABCBBS.ULS", list);
    std::filesystem::create_directory(dir.path() / "DISK");
    // Six pages: the configuration, the list, its backup and the mark of the rewrite fill
    // the disk; the list rewritten fills its two pages again, and the close's flush of
    // the last line once more finds no room.
    const std::string script =
        "set -e\n"
        "mount -t tmpfs -o size=24k tmpfs DISK\n"
        "cp REVODER.CFG ABCBBS.ULS DISK/\n"
        "cd DISK\n"
        "set +e\n" +
        shellQuoted(VORAK_BINARY) + (redirected ? " > ../OUT.TXT" : "") +
        "\n"
        "status=$?\n"
        "cp ABCBBS.ULS ../AFTER.ULS\n"
        "cp ABCBBS.BAK ../AFTER.BAK\n"
        "exit $status\n";
    TmuxSession pane(dir.path(), "/usr/bin/unshare", {"-rm", "/bin/sh", "-c", script},
                     cleanEnvironment);
    if (redirected) {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while ((!dir.exists("OUT.TXT") || dir.read("OUT.TXT").find("als") == std::string::npos) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
    } else {
      ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
    }
    pane.sendKeys("x");

    if (!redirected) {
      ASSERT_TRUE(pane.waitForText(prompt)) << shown(pane.screen());
      // The report, a blank line, the prompt.
      const auto rows = pane.screen();
      int promptRow = -1;
      for (int r = 0; r < 25; ++r) {
        if (rows[r].find(prompt) != std::string::npos) promptRow = r;
      }
      ASSERT_GE(promptRow, 2) << shown(rows);
      EXPECT_TRUE(std::regex_match(rows[promptRow - 2], report)) << shown(rows);
      EXPECT_EQ(rows[promptRow - 1], "") << shown(rows);
      EXPECT_EQ(rows[promptRow], prompt) << shown(rows);
      EXPECT_FALSE(pane.waitForEnd(0ms).ended) << "ended without the key";
    }
    // Redirected, no key is asked for: the program ends by itself.
    const PaneResult result = redirected ? pane.waitForEnd() : answerPrompt(pane);
    ASSERT_TRUE(result.ended);
    EXPECT_TRUE(result.exited) << result.details;
    EXPECT_EQ(result.code, 61) << result.details;
    EXPECT_TRUE(result.modesSame) << result.details;

    if (redirected) {
      const std::string out = dir.read("OUT.TXT");
      const std::regex ending(
          "[\\s\\S]*\r\nDisk full in line No line number in module VORAK    at address "
          "[0-9A-F]{4}:[0-9A-F]{4}\r\n");
      EXPECT_TRUE(std::regex_match(out, ending))
          << out.substr(out.size() > 300 ? out.size() - 300 : 0);
      EXPECT_EQ(out.find(prompt), std::string::npos);
    }
    // Both files closed: the list holds the blocks that fitted, the backup is whole.
    EXPECT_EQ(dir.read("AFTER.BAK"), list);
    EXPECT_EQ(dir.read("AFTER.ULS"), list);
  }
}

}  // namespace
}  // namespace vorak::testing
