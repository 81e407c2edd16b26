// The POSIX layer's start of a program: the path, the arguments and the environment as
// given, the output pipe and its callback, the terminal signals handed over and taken
// back, interruptions, and the refusals, with real runs of a recording interpreter.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/child_process.h"
#include "support/recording_interpreter.h"
#include "support/scratch_dir.h"

namespace vorak {
namespace {

namespace fs = std::filesystem;
using platform::SpawnOutcome;
using testing::placeRecorder;
using testing::readRecord;
using testing::ScratchDir;

// Whether every child of the test process has been waited for.
bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Puts the test process's signal dispositions and mask back as they were.
class SignalStateGuard {
 public:
  // With no new action given, sigaction only reports the current one, and sigprocmask with a null
  // set leaves the mask alone, so building the guard changes nothing.
  SignalStateGuard() {
    for (std::size_t i = 0; i < std::size(kept); ++i) sigaction(kept[i], nullptr, &saved_[i]);
    sigprocmask(SIG_BLOCK, nullptr, &mask_);
  }
  ~SignalStateGuard() {
    // The dispositions go back before the mask: a signal still pending from the test and let
    // through by the old mask then meets its old disposition, not the test's handler.
    for (std::size_t i = 0; i < std::size(kept); ++i) sigaction(kept[i], &saved_[i], nullptr);
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
  }

 private:
  // Only these signals are restored, so a test that changes the disposition of another must add it
  // here; saved_ takes its size from this list.
  static constexpr int kept[] = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGUSR1, SIGUSR2};
  struct sigaction saved_[std::size(kept)]{};
  sigset_t mask_{};
};

// Written from a signal handler and read by the tests, hence the type that the language allows for
// that. A test sets it to 0 before it counts.
volatile sig_atomic_t signalsCaught = 0;
void catchSignal(int) { signalsCaught = signalsCaught + 1; }

// Puts `catchSignal` in place for `signal`, without restarting interrupted calls.
void catchWithoutRestart(int signal) {
  // The empty braces zero sa_flags, so SA_RESTART is off and a blocking read or wait that the
  // signal interrupts fails with EINTR instead of resuming unseen.
  struct sigaction action {};
  action.sa_handler = catchSignal;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void (*handlerOf(int signal))(int) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

// ---- runProgram, the system's ----------------------------------------------------------

TEST(RunProgram, GivesThePathTheArgumentsAndTheEnvironmentAsTheyAre) {
  ScratchDir scratch;
  // Empty when the order of the environment can be compared here, otherwise the reason why not,
  // which ends up in the skip message.
  const std::string orderNotKept = testing::environmentOrderNotKeptHere();
  ASSERT_EQ(setenv("VORAK_TEST_MARK", "a b=c", 1), 0);
  // Inner blanks, an empty string and outer blanks would each show up if the arguments were joined
  // into one line and split again: the recorder must see exactly these four after the path.
  const std::vector<std::string> arguments = {"/C", "copy A B.ULS A B.BAK", "", "  x  "};

  const SpawnOutcome outcome =
      platform::systemProcess().runProgram(RECORD_ARGS_BINARY, arguments, {});
  // Read while the mark is still set, as the child saw it; after unsetenv the two lists would
  // differ by that string.
  const auto environment = platform::systemProcess().environment();
  unsetenv("VORAK_TEST_MARK");

  EXPECT_EQ(outcome, SpawnOutcome::ran);
  auto record = readRecord();
  ASSERT_TRUE(record);
  std::vector<std::string> expected = {RECORD_ARGS_BINARY};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(record->arguments, expected);
  if (orderNotKept.empty()) {
    EXPECT_EQ(record->environment, environment);
  } else {
    auto got = record->environment;
    auto given = environment;
    std::sort(got.begin(), got.end());
    std::sort(given.begin(), given.end());
    EXPECT_EQ(got, given);
  }
  EXPECT_NE(std::find(environment.begin(), environment.end(), "VORAK_TEST_MARK=a b=c"),
            environment.end());
  EXPECT_TRUE(noChildLeft());
  // The skip comes last because it leaves the test at once; failures found above still count.
  if (!orderNotKept.empty()) {
    GTEST_SKIP() << "the strings were checked, not their order: " << orderNotKept;
  }
}

TEST(RunProgram, UsesAPathWithoutASlashFromTheCurrentDirectory) {
  ScratchDir scratch;
  placeRecorder("rec");
  placeRecorder("sub/rec");
  for (const char* path : {"rec", "sub/rec", "./rec"}) {
    // Without this, a run that failed to write its record could pass on the one left by the
    // previous path.
    fs::remove("RECORD.ARGS");
    EXPECT_EQ(platform::systemProcess().runProgram(path, {"x"}, {}), SpawnOutcome::ran) << path;
    auto record = readRecord();
    ASSERT_TRUE(record) << path;
    EXPECT_EQ(record->arguments, (std::vector<std::string>{path, "x"})) << path;
  }
}

TEST(RunProgram, HandsStandardOutputAndErrorToTheCallbackInTheirOrder) {
  ScratchDir scratch;
  std::string received;
  const SpawnOutcome outcome = platform::systemProcess().runProgram(
      RECORD_ARGS_BINARY, {"out:one\\r\\n", "err:two", "out:three", "exit:3"},
      [&](std::string_view bytes) { received.append(bytes); });

  // The child's own status is not looked at: it ran.
  EXPECT_EQ(outcome, SpawnOutcome::ran);
  EXPECT_EQ(received, "one\r\ntwothree");
  EXPECT_TRUE(noChildLeft());

  // Both streams are the one pipe, and no other descriptor of it reached the child.
  auto record = readRecord();
  ASSERT_TRUE(record);
  // The text of a descriptor's link names the pipe itself, so equal texts mean the same pipe, and
  // the loop below can find a stray copy under another number.
  const std::string pipe = record->descriptors[1];
  EXPECT_EQ(pipe.rfind("pipe:", 0), 0u) << pipe;
  EXPECT_EQ(record->descriptors[2], pipe);
  for (const auto& [fd, link] : record->descriptors) {
    if (fd != 1 && fd != 2) {
      EXPECT_NE(link, pipe) << "descriptor " << fd << " leaked";
    }
  }
}

// An interpreter may leave a program running in the background that still holds the
// output pipe; the call ends with the interpreter all the same, with what it wrote.
TEST(RunProgram, EndsWithTheChildEvenWhenABackgroundProgramHoldsThePipe) {
  ScratchDir scratch;
  std::string received;
  const SpawnOutcome outcome =
      platform::systemProcess().runProgram("/bin/sh", {"-c", "sleep 600 & echo $!"},
                                           [&](std::string_view bytes) { received.append(bytes); });
  EXPECT_EQ(outcome, SpawnOutcome::ran);
  const int sleeper = std::atoi(received.c_str());
  // This must stop the test before the kill calls: atoi gives 0 when no number came, and kill with
  // 0 addresses the test's whole process group.
  ASSERT_GT(sleeper, 0) << received;
  // Signal 0 delivers nothing and only asks whether the process exists.
  EXPECT_EQ(kill(sleeper, 0), 0) << "the background program should still run";
  kill(sleeper, SIGKILL);
  EXPECT_TRUE(noChildLeft());
}

TEST(RunProgram, WithoutACallbackTheChildWritesToTheProgramsOwnStreams) {
  ScratchDir scratch;
  // Text still in the stdio buffers would otherwise be flushed into the capture file once the
  // descriptors point there.
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(1);
  const int savedErr = dup(2);
  // Descriptors 1 and 2 both become duplicates of this one open file and so share its offset: A, B
  // and C land one after another instead of overwriting each other.
  FILE* capture = std::fopen("streams", "wb");
  dup2(fileno(capture), 1);
  dup2(fileno(capture), 2);
  const SpawnOutcome outcome =
      platform::systemProcess().runProgram(RECORD_ARGS_BINARY, {"out:A", "err:B", "out:C"}, {});
  // The real streams return before the checks, so that a failure message is not written into the
  // capture file.
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  std::fclose(capture);

  EXPECT_EQ(outcome, SpawnOutcome::ran);
  EXPECT_EQ(scratch.read("streams"), "ABC");
}

TEST(RunProgram, HandsTheTerminalSignalsOverAndTakesThemBack) {
  ScratchDir scratch;
  const SignalStateGuard guard;
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP}) catchWithoutRestart(signal);
  // An ignored signal stays ignored across exec, while a caught one falls back to default. The
  // child's "default" for PIPE below therefore shows that the start reset it.
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  // The signal mask is inherited across exec too, so a blocked SIGUSR2 would appear in the child's
  // blockedSignals if the start did not clear it.
  sigaddset(&blocked, SIGUSR2);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  signalsCaught = 0;

  // The child interrupts its parent, as a Ctrl+C on the terminal would reach both.
  const SpawnOutcome outcome =
      platform::systemProcess().runProgram(RECORD_ARGS_BINARY, {"kill-parent:INT"}, {});

  EXPECT_EQ(outcome, SpawnOutcome::ran);
  EXPECT_EQ(signalsCaught, 0) << "the interrupt reached the waiting program";
  auto record = readRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->signals["INT"], "default");
  EXPECT_EQ(record->signals["QUIT"], "default");
  EXPECT_EQ(record->signals["TSTP"], "ignored");
  EXPECT_EQ(record->signals["PIPE"], "default");
  EXPECT_EQ(record->blockedSignals, 0);
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP}) {
    // Signal n is bit n - 1 of the mask: SIGINT, number 2, is tested with 1 << 1 = 2, and SIGQUIT,
    // number 3, with 1 << 2 = 4.
    EXPECT_TRUE(record->parentIgnored & (1ull << (signal - 1)))
        << "the program did not ignore signal " << signal << " while it waited";
  }

  // Afterwards everything is as it was.
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP}) {
    EXPECT_EQ(handlerOf(signal), &catchSignal) << "signal " << signal;
  }
  EXPECT_EQ(handlerOf(SIGPIPE), SIG_IGN);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGUSR2), 1);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0);

  // And the same after a start that was refused.
  const std::string notRefused = testing::startsAreNotRefusedHere();
  // The handlers are checked below whatever the outcome, since they must come back on this path as
  // well.
  const SpawnOutcome refusal =
      platform::systemProcess().runProgram("NOFILE", {}, [](std::string_view) {});
  if (notRefused.empty()) {
    EXPECT_EQ(refusal, SpawnOutcome::refused);
  }
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP}) {
    EXPECT_EQ(handlerOf(signal), &catchSignal) << "signal " << signal << " after a refusal";
  }
  if (!notRefused.empty()) GTEST_SKIP() << "the refusal itself is not checked: " << notRefused;
}

TEST(RunProgram, KeepsReadingAndWaitingThroughInterruptions) {
  ScratchDir scratch;
  const SignalStateGuard guard;
  catchWithoutRestart(SIGUSR1);
  signalsCaught = 0;
  std::string received;

  // The signal falls between the two writes. A read that took EINTR for the end of the output
  // would lose "after", and a wait that gave up would leave a child behind.
  const SpawnOutcome outcome = platform::systemProcess().runProgram(
      RECORD_ARGS_BINARY, {"out:before", "kill-parent:USR1", "out:after"},
      [&](std::string_view bytes) { received.append(bytes); });

  EXPECT_EQ(outcome, SpawnOutcome::ran);
  // Unlike the terminal signals, SIGUSR1 is not ignored during the run, so the parent's handler
  // does see it, once.
  EXPECT_EQ(signalsCaught, 1);
  EXPECT_EQ(received, "beforeafter");
  EXPECT_TRUE(noChildLeft());
}

TEST(RunProgram, RefusesWhatIsNoProgramWithoutRunningAnything) {
  if (const std::string why = testing::startsAreNotRefusedHere(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir scratch;
  scratch.write("TEXT.TXT", "just text\n");
  // The file RAN is the trace: it appears only if some shell ran the text after all.
  scratch.write("SCRIPT", "echo ran > RAN\n");
  scratch.write("JUNK", std::string("\x01\x02\x03\x04\x7f junk bytes", 16));
  scratch.write("NOSHELL", "#!/nonexistent/sh\necho ran > RAN\n");
  // With the execute bit set, these files can be refused only for their content; TEXT.TXT keeps
  // its mode, to be refused for want of that bit.
  chmod("SCRIPT", 0755);
  chmod("JUNK", 0755);
  chmod("NOSHELL", 0755);
  fs::create_directory("DIR");
  chmod("DIR", 0755);
  const struct {
    const char* path;
    const char* what;
  } rows[] = {
      {"NOFILE", "no such file"},
      {"NODIR/NOFILE", "no such directory"},
      {"", "an empty name"},
      {"true", "a bare name is not looked up through PATH"},
      {"TEXT.TXT", "a file that may not be executed"},
      {"SCRIPT", "a script without #! is not handed to a shell"},
      {"JUNK", "a file in no executable format"},
      {"NOSHELL", "a script whose interpreter does not exist"},
      {"DIR", "a directory"},
  };
  for (const auto& row : rows) {
    bool called = false;
    const SpawnOutcome outcome = platform::systemProcess().runProgram(
        row.path, {"/C", "x"}, [&](std::string_view) { called = true; });
    EXPECT_EQ(outcome, SpawnOutcome::refused) << row.what;
    EXPECT_FALSE(called) << row.what;
    EXPECT_FALSE(scratch.exists("RAN")) << row.what;
    EXPECT_TRUE(noChildLeft()) << row.what;
  }
}

TEST(RunProgram, AStartRefusedForWantOfProcessesIsLackOfMemory) {
  // A process limit of 0 makes the system refuse the new process (EAGAIN). Root is not
  // held to the limit, so the probe drops to another user first.
  const int status = testing::inChild([] {
    // The groups go first and the user last, because after setuid the process no longer has the
    // right to change its groups.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      return 10;
    }
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return 11;
    const SpawnOutcome outcome =
        platform::systemProcess().runProgram(RECORD_ARGS_BINARY, {}, [](std::string_view) {});
    // The outcome travels back as the exit status, since a failed expectation inside the child
    // would not be counted in the parent.
    return outcome == SpawnOutcome::noMemory ? 0 : outcome == SpawnOutcome::ran ? 1 : 2;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it ran anyway, 2: refused, 10/11: setup failed";
}

}  // namespace
}  // namespace vorak
