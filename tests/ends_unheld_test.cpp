// Ends that nothing outside can hold up, each the real program in a session of its own
// with real signals from the test: standard output a pipe whose reader stopped reading,
// then a request from outside or the break; a storm of signals after the first request;
// a terminal that hangs up while the prompt or the halt waits for a key (SIGHUP ignored,
// as under nohup); and bytes from outside on standard error. Each row checks the list's
// and the backup's bytes, how the program ended and what it wrote on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/signal_list.h"
#include "support/host_files.h"
#include "support/pty_child.h"
#include "support/scratch_dir.h"
#include "support/side_dir.h"

namespace vorak::testing {
namespace {

using namespace std::chrono_literals;

// A list of `count` kept lines with a dropped line after every ninth.
std::string starredList(int count) {
  std::string list;
  char line[40];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "*line %07d keep\r\n", i);
    list += line;
    if (i % 9 == 8) list += "drop this one\r\n";
  }
  return list;
}

// The size of the file `name` in `dir`, -1 when there is none.
long long sizeOf(const ScratchDir& dir, const std::string& name) {
  struct stat info {};
  return stat((dir.path() / name).c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// A pipe whose reading end the test holds and never reads.
class StalledPipe {
 public:
  StalledPipe() {
    if (pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
  }
  ~StalledPipe() {
    for (const int end : ends_) {
      if (end >= 0) close(end);
    }
  }
  StalledPipe(const StalledPipe&) = delete;
  StalledPipe& operator=(const StalledPipe&) = delete;

  int writingEnd() const { return ends_[1]; }
  // The bytes waiting in it.
  int waiting() const {
    int bytes = 0;
    ioctl(ends_[0], FIONREAD, &bytes);
    return bytes;
  }

 private:
  int ends_[2];
};

// What a run whose standard output is a stalled pipe is given and must end with.
struct StalledRow {
  int signal;
  std::string line;  // on standard error
};

// Ends the notice's pause of the program on its terminal with a key, and waits until
// its filter has begun the list and waits for room in `pipe`: nothing more arrives there.
void runUntilStalled(PtyChild& child, const StalledPipe& pipe, const ScratchDir& dir,
                     long long listSize) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int before = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool begun = sizeOf(dir, listName) < listSize;
    if (!begun) child.type("x");
    std::this_thread::sleep_for(500ms);
    const int now = pipe.waiting();
    if (begun && now == before) break;
    before = now;
  }
  ASSERT_FALSE(child.waitForEnd(0ms).ended)
      << "ended before the signal: " << child.waitForEnd(0ms).text();
  ASSERT_LT(sizeOf(dir, listName), listSize) << "the filter has not begun the list";
  ASSERT_EQ(pipe.waiting(), before) << "the pipe is still filling";
}

// Standard output a pipe nobody reads: a request from outside, or the break, is acted on
// all the same, the list put back and the line written, though neither the kept lines
// nor "*Break*" can reach the pipe.
TEST(StalledStandardOutput, ARequestOrTheBreakEndsTheRunAndPutsTheListBack) {
  const std::string list = starredList(20000);
  const StalledRow rows[] = {
      {SIGTERM, "vorak: ended by SIGTERM (ABCBBS.ULS is unchanged)\n"},
      {SIGHUP, "vorak: ended by SIGHUP (ABCBBS.ULS is unchanged)\n"},
      {SIGINT, "vorak: interrupted by the break key (ABCBBS.ULS is unchanged)\n"},
      {SIGRTMIN, "vorak: ended by SIGRTMIN (ABCBBS.ULS is unchanged)\n"},
      {SIGRTMIN + 5, "vorak: ended by SIGRTMIN+5 (ABCBBS.ULS is unchanged)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::signalName(row.signal));
    ScratchDir dir;
    SideDir side;
    dir.write("REVODER.CFG", config);
    dir.write(listName, list);
    StalledPipe pipe;
    PtyChild child({dir.path().string(), pipe.writingEnd(), side.file("err"), true, false});
    runUntilStalled(child, pipe, dir, static_cast<long long>(list.size()));
    ASSERT_EQ(kill(child.pid(), row.signal), 0);
    const ChildEnd end = child.waitForEnd(10s);
    ASSERT_TRUE(end.ended) << "held by the stalled pipe";
    EXPECT_FALSE(end.exited) << end.text();
    EXPECT_EQ(end.code, row.signal) << end.text();
    EXPECT_TRUE(dir.read(listName) == list) << "the list was not put back";
    EXPECT_TRUE(dir.read(backupName) == list);
    EXPECT_EQ(side.read("err"), row.line);
  }
}

// The first request fixes the end: a storm of other signals after it, the break and the
// halt among them, changes neither the signal the program ends by nor its line.
TEST(SignalStorm, AfterTheFirstRequestTheRunEndsByThatRequest) {
  const std::string list = starredList(20000);
  ScratchDir dir;
  SideDir side;
  dir.write("REVODER.CFG", config);
  dir.write(listName, list);
  StalledPipe pipe;
  PtyChild child({dir.path().string(), pipe.writingEnd(), side.file("err"), true, false});
  runUntilStalled(child, pipe, dir, static_cast<long long>(list.size()));
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (signalWaiting(child.pid(), SIGTERM) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  const int storm[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGTSTP,
    SIGUSR1,
    SIGUSR2,
    SIGALRM,
#if VORAK_HAVE_SIGPWR
    SIGPWR,
#endif
    SIGRTMIN,
    SIGRTMIN + 2,
    SIGRTMAX
  };
  int sent = 0;
  ChildEnd end;
  while (!(end = child.waitForEnd(0ms)).ended &&
         std::chrono::steady_clock::now() < deadline + 10s) {
    for (const int signal : storm) {
      if (kill(child.pid(), signal) == 0) ++sent;
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(end.ended) << "held by the storm";
  EXPECT_GT(sent, 0);
  EXPECT_FALSE(end.exited) << end.text();
  EXPECT_EQ(end.code, SIGTERM) << end.text();
  EXPECT_TRUE(dir.read(listName) == list) << "the list was not put back";
  EXPECT_TRUE(dir.read(backupName) == list);
  EXPECT_EQ(side.read("err"), "vorak: ended by SIGTERM (ABCBBS.ULS is unchanged)\n");
}

// The break in the filter, then the terminal hangs up while "Hit any key to return to
// system" waits, with SIGHUP ignored: no key will ever come, so the prompt ends at once
// and the end goes on.
TEST(HungUpTerminal, EndsThePromptsWaitAfterTheBreakInTheFilter) {
  const std::string list = starredList(1200000);
  ScratchDir dir;
  SideDir side;
  dir.write("REVODER.CFG", config);
  dir.write(listName, list);
  PtyChild child({dir.path().string(), -1, side.file("err"), true, true});
  ASSERT_TRUE(child.waitForTerminalText("Hallo")) << "no notice screen";
  const auto size = static_cast<long long>(list.size());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (sizeOf(dir, listName) == size && std::chrono::steady_clock::now() < deadline) {
    child.type("x");
    std::this_thread::sleep_for(20ms);
  }
  // Held still while the key goes in, so that the break surely comes in the filter.
  ASSERT_EQ(kill(child.pid(), SIGSTOP), 0);
  ASSERT_FALSE(child.waitForEnd(0ms).ended) << "the filter ended first; make the list longer";
  ASSERT_LT(sizeOf(dir, listName), size) << "the filter has not begun the list";
  child.type("\x03");
  while (!signalWaiting(child.pid(), SIGINT) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(kill(child.pid(), SIGCONT), 0);
  ASSERT_TRUE(child.waitForTerminalText("Hit any key to return to system")) << "no prompt";
  EXPECT_FALSE(child.waitForEnd(500ms).ended) << "the prompt did not wait";
  child.hangUp();
  const ChildEnd end = child.waitForEnd(10s);
  ASSERT_TRUE(end.ended) << "the prompt waits on a hung-up terminal";
  EXPECT_FALSE(end.exited) << end.text();
  EXPECT_EQ(end.code, SIGINT) << end.text();
  EXPECT_TRUE(dir.read(listName) == list) << "the list was not put back";
  EXPECT_TRUE(dir.read(backupName) == list);
  EXPECT_EQ(side.read("err"), "vorak: interrupted by the break key (ABCBBS.ULS is unchanged)\n");
}

// The halt key in the notice, then the terminal hangs up (SIGHUP ignored): the halt ends
// at once, and the run goes on to its normal end.
TEST(HungUpTerminal, EndsTheHaltAndTheRunGoesOn) {
  ScratchDir dir;
  SideDir side;
  dir.write("REVODER.CFG", config);
  dir.write(listName, "*a\r\nb\r\n*c\r\n");
  PtyChild child({dir.path().string(), -1, side.file("err"), true, true});
  ASSERT_TRUE(child.waitForTerminalText("Hallo")) << "no notice screen";
  child.type("\x1a");
  EXPECT_FALSE(child.waitForEnd(2s).ended) << "the program did not halt";
  EXPECT_EQ(dir.read(listName), "*a\r\nb\r\n*c\r\n") << "the filter ran during the halt";
  child.hangUp();
  const ChildEnd end = child.waitForEnd(10s);
  ASSERT_TRUE(end.ended) << "the halt waits on a hung-up terminal";
  EXPECT_TRUE(end.exited) << end.text();
  EXPECT_EQ(end.code, 0) << end.text();
  EXPECT_EQ(dir.read(listName), "*a\r\n*c\r\n*c\r\n");
  EXPECT_EQ(side.read("err"), "");
}

// What the program writes on standard error is valid UTF-8 with no control in it: a C1
// control, as a lone byte or in UTF-8, is quoted byte by byte; printable UTF-8 stays.
TEST(OutsideBytes, OnStandardErrorAreQuotedToValidUtf8WithoutControls) {
  const struct {
    const char* name;
    std::string homeBbs;
    std::string line;
  } rows[] = {
      {"CSI as a lone byte", "\2332J|", "vorak: \\2332J|.ULS: Bad file name\n"},
      {"CSI in UTF-8 (U+009B)", "\xc2\2332J|", "vorak: \\302\\2332J|.ULS: Bad file name\n"},
      {"OSC in UTF-8 (U+009D) and a BEL", "\xc2\2352;X\a|",
       "vorak: \\302\\2352;X\\007|.ULS: Bad file name\n"},
      {"printable UTF-8 stays", "\xc3\xa9t\xc3\xa9|",
       "vorak: \xc3\xa9T\xc3\xa9|.ULS: Bad file name\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    SideDir side;
    dir.write("REVODER.CFG", "HOMEBBS " + row.homeBbs + "\r\n");
    PtyChild child({dir.path().string(), -1, side.file("err"), false, false});
    const ChildEnd end = child.waitForEnd(20s);
    ASSERT_TRUE(end.ended);
    EXPECT_TRUE(end.exited) << end.text();
    EXPECT_EQ(end.code, 64) << end.text();
    EXPECT_EQ(side.read("err"), row.line);
  }
}

}  // namespace
}  // namespace vorak::testing
