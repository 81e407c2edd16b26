// The POSIX layer's process calls, in child processes where they change the process:
// the system's version, the standard streams (what is a console, every byte through
// interruptions, a closed pipe, the file size limit) and the ends of the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/process.h"
#include "platform/process_signals.h"
#include "platform/requests.h"
#include "platform/standard_streams.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace vorak {
namespace {

using testing::inChild;
using testing::ScratchDir;

// ---- Versions -------------------------------------------------------------------------

TEST(SystemVersion, ReadFromTheKernelReleaseAsDosCountsIt) {
  const struct {
    const char* release;
    int major;
    int minor;
  } cases[] = {
      {"6.1.0-18-amd64", 6, 10},
      {"5.15.0-91-generic", 5, 15},
      {"2.6.32", 2, 60},
      {"2.10", 2, 10},
      {"4.19", 4, 19},
      {"3.100.1", 3, 10},
      {"2.0.40", 2, 0},
      {"10.4", 10, 40},
      // A release of another form is not refused for its name.
      {"", 99, 99},
      {"weird", 99, 99},
      {"7", 99, 99},
      {"7.x", 99, 99},
  };
  for (const auto& c : cases) {
    const platform::SystemVersion version = platform::versionOfRelease(c.release);
    EXPECT_EQ(version.major, c.major) << c.release;
    EXPECT_EQ(version.minor, c.minor) << c.release;
  }
}

TEST(SystemVersion, TheRunningSystemIsNewEnough) {
  const platform::SystemVersion version = platform::systemProcess().systemVersion();
  EXPECT_TRUE(version.major > 2 || (version.major == 2 && version.minor >= 10))
      << version.major << "." << version.minor;
}

// ---- Standard streams -----------------------------------------------------------------

TEST(StandardStreams, ConsoleMeansATerminal) {
  const struct {
    bool inputTerminal;
    bool outputTerminal;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    const int status = inChild([&] {
      int master = -1;
      int slave = -1;
      if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 100;
      int pipeEnds[2];
      if (pipe(pipeEnds) != 0) return 101;
      const int devNull = open("/dev/null", O_RDONLY);
      dup2(c.inputTerminal ? slave : devNull, STDIN_FILENO);
      dup2(c.outputTerminal ? slave : pipeEnds[1], STDOUT_FILENO);
      return (platform::systemStandardStreams().standardInputIsConsole() ? 1 : 0) |
             (platform::systemStandardStreams().standardOutputIsConsole() ? 2 : 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), (c.inputTerminal ? 1 : 0) | (c.outputTerminal ? 2 : 0))
        << "input terminal " << c.inputTerminal << ", output terminal " << c.outputTerminal;
  }
}

// A handler that does nothing still interrupts a blocked write; with SIG_IGN the signal would be
// dropped and the write would not notice it.
extern "C" void ignoreSignal(int) {}

TEST(StandardStreams, EveryByteArrivesThroughInterruptionsAndAFullPipe) {
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  for (const bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking pipe" : "blocking pipe, interrupted");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      dup2(ends[1], STDOUT_FILENO);
      struct sigaction interrupt {};
      interrupt.sa_handler = ignoreSignal;  // no SA_RESTART: writes are cut short
      sigaction(SIGUSR1, &interrupt, nullptr);
      if (nonBlocking) fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
      _exit(platform::systemStandardStreams().writeStandardOutput(bytes) ? 0 : 1);
    }
    close(ends[1]);
    std::string received;
    char chunk[65536];
    for (;;) {
      const ssize_t got = read(ends[0], chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      received.append(chunk, static_cast<std::size_t>(got));
      // The writer has its handler in place once anything arrived.
      kill(pid, SIGUSR1);
    }
    close(ends[0]);
    const int status = testing::waitForChild(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
  }
}

// Runs `write` in a child, once after the lowest layer took over the signals, where it
// must end with 0 (the write failed as a write), and once without, where the same write
// ends the process by `signal`.
void expectFailsOnlyWithTheTakeover(const std::function<int()>& write, int signal) {
  const auto run = [&](bool taken) {
    return inChild([&, taken] {
      if (taken) platform::systemProcessSignals().takeOverProcessSignals();
      return write();
    });
  };
  const int taken = run(true);
  ASSERT_TRUE(WIFEXITED(taken));
  EXPECT_EQ(WEXITSTATUS(taken), 0);
  const int plain = run(false);
  ASSERT_TRUE(WIFSIGNALED(plain));
  EXPECT_EQ(WTERMSIG(plain), signal);
}

TEST(StandardStreams, WriteToAClosedPipeFailsInsteadOfEndingTheProcess) {
  expectFailsOnlyWithTheTakeover(
      [] {
        int ends[2];
        if (pipe(ends) != 0) return 100;
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        return platform::systemStandardStreams().writeStandardOutput("x") ? 1 : 0;
      },
      SIGPIPE);
}

TEST(StandardStreams, WritePastTheFileSizeLimitFailsInsteadOfEndingTheProcess) {
  ScratchDir dir;
  const std::string path = (dir.path() / "BIG.ULS").string();
  expectFailsOnlyWithTheTakeover(
      [&] {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered, and only in the child.
        limit.rlim_cur = 1;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        // Both runs use the same path, so the file is emptied for the second one.
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file < 0) return 101;
        // One of the two bytes still fits under the limit, so this write is cut short without a
        // signal. The next one has no room at all and meets SIGXFSZ or EFBIG.
        if (write(file, "ab", 2) != 1) return 102;
        return write(file, "b", 1) < 0 && errno == EFBIG ? 0 : 1;
      },
      SIGXFSZ);
}

// Once an end is under way, a write to standard output gives up on a reader that has
// stopped reading, but not on one that reads slowly: it waits for as long as bytes go
// out.
TEST(StandardStreams, AtTheEndAWriteGivesUpOnAStalledReaderAndNotOnASlowOne) {
  const std::string bytes(256 * 1024, 'x');
  for (const bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "a reader that reads 4 KiB every 20 ms" : "a reader that reads nothing");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      dup2(ends[1], STDOUT_FILENO);
      platform::systemStandardStreams().startEnding();
      _exit(platform::systemStandardStreams().writeStandardOutput(bytes) ? 0 : 1);
    }
    close(ends[1]);
    std::string received;
    if (reads) {
      char chunk[4096];
      for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
        received.append(chunk, static_cast<std::size_t>(got));
        usleep(20'000);
      }
    }
    // The stalled reader reads nothing until the writer has ended.
    const int status = testing::waitForChild(pid);
    close(ends[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), reads ? 0 : 1);
    if (reads) {
      EXPECT_EQ(received.size(), bytes.size());
    }
  }
}

// ---- Exits ----------------------------------------------------------------------

TEST(ProcessExit, ExitEndsWithTheStatus) {
  for (const int status : {0, 1, 53, 61, 255}) {
    EXPECT_EXIT(platform::systemProcess().exitProcess(status), ::testing::ExitedWithCode(status),
                "")
        << status;
  }
}

TEST(ProcessExit, ExitByInterruptEndsBySigintWhateverItsDisposition) {
  const struct {
    const char* name;
    std::function<void()> before;
  } cases[] = {
      {"default", [] {}},
      {"ignored", [] { signal(SIGINT, SIG_IGN); }},
      {"blocked",
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGINT);
         sigprocmask(SIG_BLOCK, &set, nullptr);
       }},
      {"watched", [] { platform::systemRequests().installKeyboardWatch(); }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          c.before();
          platform::systemProcess().exitByInterrupt();
        },
        ::testing::KilledBySignal(SIGINT), "")
        << c.name;
  }
}

}  // namespace
}  // namespace vorak
