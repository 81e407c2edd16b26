// The command interpreter call: the real spawn of a program (arguments, environment,
// signals, the output pipe, the refusals), and runCommand's checks, search and
// hand-over, with real runs of a recording interpreter and of vorak-cmd.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix_os.h"
#include "services/command_call.h"
#include "services/console.h"
#include "services/run_error.h"
#include "screen/screen_grid.h"
#include "support/scratch_dir.h"
#include "support/test_os.h"

namespace vorak {
namespace {

namespace fs = std::filesystem;
using platform::SpawnOutcome;
using testing::ScratchDir;

// What the recording interpreter wrote to RECORD.ARGS.
struct Record {
  std::vector<std::string> arguments;  // argv, argv[0] first
  std::vector<std::string> environment;
  std::map<std::string, std::string> signals;  // INT, QUIT, TSTP, PIPE
  int blockedSignals = -1;
  unsigned long long parentIgnored = 0;  // bit n-1 for signal n
  std::map<int, std::string> descriptors;
};

// Reads the record the recording interpreter left in the current directory.
std::optional<Record> readRecord() {
  FILE* file = std::fopen("RECORD.ARGS", "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  Record record;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\0', at);
    const std::string entry = bytes.substr(at, end - at);
    at = end + 1;
    const std::string value = entry.substr(1);
    const auto equals = value.find('=');
    switch (entry[0]) {
      case 'A': record.arguments.push_back(value); break;
      case 'E': record.environment.push_back(value); break;
      case 'S': record.signals[value.substr(0, equals)] = value.substr(equals + 1); break;
      case 'M': record.blockedSignals = std::stoi(value); break;
      case 'P': record.parentIgnored = std::stoull(value, nullptr, 16); break;
      case 'F': record.descriptors[std::stoi(value.substr(0, equals))] = value.substr(equals + 1); break;
    }
  }
  return record;
}

// Whether every child of the test process has been waited for.
bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Copies the recording interpreter into the current directory under `name`.
void placeRecorder(const fs::path& name) {
  if (name.has_parent_path()) fs::create_directories(name.parent_path());
  fs::copy_file(RECORD_ARGS_BINARY, name, fs::copy_options::overwrite_existing);
}

// Puts the test process's signal dispositions and mask back as they were.
class SignalStateGuard {
 public:
  SignalStateGuard() {
    for (std::size_t i = 0; i < std::size(kept); ++i) sigaction(kept[i], nullptr, &saved_[i]);
    sigprocmask(SIG_BLOCK, nullptr, &mask_);
  }
  ~SignalStateGuard() {
    for (std::size_t i = 0; i < std::size(kept); ++i) sigaction(kept[i], &saved_[i], nullptr);
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
  }

 private:
  static constexpr int kept[] = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGUSR1, SIGUSR2};
  struct sigaction saved_[std::size(kept)] {};
  sigset_t mask_{};
};

volatile sig_atomic_t signalsCaught = 0;
void catchSignal(int) { signalsCaught = signalsCaught + 1; }

// Puts `catchSignal` in place for `signal`, without restarting interrupted calls.
void catchWithoutRestart(int signal) {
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

// ---- PosixOs::runProgram --------------------------------------------------------

TEST(RunProgram, GivesThePathTheArgumentsAndTheEnvironmentAsTheyAre) {
  ScratchDir scratch;
  ASSERT_EQ(setenv("VORAK_TEST_MARK", "a b=c", 1), 0);
  platform::PosixOs system;
  const std::vector<std::string> arguments = {"/C", "copy A B.ULS A B.BAK", "", "  x  "};

  const SpawnOutcome outcome = system.runProgram(RECORD_ARGS_BINARY, arguments, {});
  const auto environment = system.environment();
  unsetenv("VORAK_TEST_MARK");

  EXPECT_EQ(outcome, SpawnOutcome::ran);
  auto record = readRecord();
  ASSERT_TRUE(record);
  std::vector<std::string> expected = {RECORD_ARGS_BINARY};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(record->arguments, expected);
  EXPECT_EQ(record->environment, environment);
  EXPECT_NE(std::find(environment.begin(), environment.end(), "VORAK_TEST_MARK=a b=c"),
            environment.end());
  EXPECT_TRUE(noChildLeft());
}

TEST(RunProgram, UsesAPathWithoutASlashFromTheCurrentDirectory) {
  ScratchDir scratch;
  placeRecorder("rec");
  placeRecorder("sub/rec");
  platform::PosixOs system;
  for (const char* path : {"rec", "sub/rec", "./rec"}) {
    fs::remove("RECORD.ARGS");
    EXPECT_EQ(system.runProgram(path, {"x"}, {}), SpawnOutcome::ran) << path;
    auto record = readRecord();
    ASSERT_TRUE(record) << path;
    EXPECT_EQ(record->arguments, (std::vector<std::string>{path, "x"})) << path;
  }
}

TEST(RunProgram, HandsStandardOutputAndErrorToTheCallbackInTheirOrder) {
  ScratchDir scratch;
  platform::PosixOs system;
  std::string received;
  const SpawnOutcome outcome = system.runProgram(
      RECORD_ARGS_BINARY, {"out:one\\r\\n", "err:two", "out:three", "exit:3"},
      [&](std::string_view bytes) { received.append(bytes); });

  // The child's own status is not looked at: it ran.
  EXPECT_EQ(outcome, SpawnOutcome::ran);
  EXPECT_EQ(received, "one\r\ntwothree");
  EXPECT_TRUE(noChildLeft());

  // Both streams are the one pipe, and no other descriptor of it reached the child.
  auto record = readRecord();
  ASSERT_TRUE(record);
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
  platform::PosixOs system;
  std::string received;
  const SpawnOutcome outcome = system.runProgram(
      "/bin/sh", {"-c", "sleep 600 & echo $!"},
      [&](std::string_view bytes) { received.append(bytes); });
  EXPECT_EQ(outcome, SpawnOutcome::ran);
  const int sleeper = std::atoi(received.c_str());
  ASSERT_GT(sleeper, 0) << received;
  EXPECT_EQ(kill(sleeper, 0), 0) << "the background program should still run";
  kill(sleeper, SIGKILL);
  EXPECT_TRUE(noChildLeft());
}

TEST(RunProgram, WithoutACallbackTheChildWritesToTheProgramsOwnStreams) {
  ScratchDir scratch;
  platform::PosixOs system;
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(1);
  const int savedErr = dup(2);
  FILE* capture = std::fopen("streams", "wb");
  dup2(fileno(capture), 1);
  dup2(fileno(capture), 2);
  const SpawnOutcome outcome = system.runProgram(RECORD_ARGS_BINARY, {"out:A", "err:B", "out:C"}, {});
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
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  signalsCaught = 0;
  platform::PosixOs system;

  // The child interrupts its parent, as a Ctrl+C on the terminal would reach both.
  const SpawnOutcome outcome = system.runProgram(RECORD_ARGS_BINARY, {"kill-parent:INT"}, {});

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
  EXPECT_EQ(system.runProgram("NOFILE", {}, [](std::string_view) {}), SpawnOutcome::refused);
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP}) {
    EXPECT_EQ(handlerOf(signal), &catchSignal) << "signal " << signal << " after a refusal";
  }
}

TEST(RunProgram, KeepsReadingAndWaitingThroughInterruptions) {
  ScratchDir scratch;
  const SignalStateGuard guard;
  catchWithoutRestart(SIGUSR1);
  signalsCaught = 0;
  platform::PosixOs system;
  std::string received;

  const SpawnOutcome outcome = system.runProgram(
      RECORD_ARGS_BINARY, {"out:before", "kill-parent:USR1", "out:after"},
      [&](std::string_view bytes) { received.append(bytes); });

  EXPECT_EQ(outcome, SpawnOutcome::ran);
  EXPECT_EQ(signalsCaught, 1);
  EXPECT_EQ(received, "beforeafter");
  EXPECT_TRUE(noChildLeft());
}

TEST(RunProgram, RefusesWhatIsNoProgramWithoutRunningAnything) {
  ScratchDir scratch;
  scratch.write("TEXT.TXT", "just text\n");
  scratch.write("SCRIPT", "echo ran > RAN\n");
  scratch.write("JUNK", std::string("\x01\x02\x03\x04\x7f junk bytes", 16));
  scratch.write("NOSHELL", "#!/nonexistent/sh\necho ran > RAN\n");
  chmod("SCRIPT", 0755);
  chmod("JUNK", 0755);
  chmod("NOSHELL", 0755);
  fs::create_directory("DIR");
  chmod("DIR", 0755);
  platform::PosixOs system;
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
    const SpawnOutcome outcome =
        system.runProgram(row.path, {"/C", "x"}, [&](std::string_view) { called = true; });
    EXPECT_EQ(outcome, SpawnOutcome::refused) << row.what;
    EXPECT_FALSE(called) << row.what;
    EXPECT_FALSE(scratch.exists("RAN")) << row.what;
    EXPECT_TRUE(noChildLeft()) << row.what;
  }
}

TEST(RunProgram, AStartRefusedForWantOfProcessesIsLackOfMemory) {
  // A process limit of 0 makes the system refuse the new process (EAGAIN). Root is not
  // held to the limit, so the probe drops to another user first.
  std::fflush(stdout);
  const pid_t probe = fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(10);
    }
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(11);
    platform::PosixOs system;
    const SpawnOutcome outcome = system.runProgram(RECORD_ARGS_BINARY, {}, [](std::string_view) {});
    _exit(outcome == SpawnOutcome::noMemory ? 0 : outcome == SpawnOutcome::ran ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(probe, &status, 0), probe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it ran anyway, 2: refused, 10/11: setup failed";
}

// ---- runCommand ------------------------------------------------------------------

// The test layer, with the executable's directory chosen by the test and the hand-over
// calls written to a log; a start can be made to fail as the system would refuse it.
class CommandOs : public testing::TestOs {
 public:
  std::string executableDirectoryAnswer;
  std::optional<SpawnOutcome> refusal;
  std::vector<std::string> calls;

  std::string executableDirectory() override { return executableDirectoryAnswer; }
  void installKeyboardWatch() override { calls.push_back("installKeyboardWatch"); }
  void removeKeyboardWatch() override { calls.push_back("removeKeyboardWatch"); }
  SpawnOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::function<void(std::string_view)>& output) override {
    calls.push_back(output ? "runProgram to the grid" : "runProgram to the streams");
    if (refusal) return *refusal;
    return PosixOs::runProgram(program, arguments, output);
  }
};

// A fresh scratch directory and console, and the layer above in force, with COMSPEC
// naming the recording interpreter.
class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.ownEnvironment = true;
    system_.environmentStrings = {"PATH=/usr/bin:/bin", "COMSPEC=" + recorder_};
    system_.executableDirectoryAnswer = (scratch_.path() / "bin").string();
    resetConsoleForTesting();
    startConsole();
    setOutputRedirected(false);
    clearScreen();
  }
  void TearDown() override { resetConsoleForTesting(); }

  ScratchDir scratch_;
  CommandOs system_;
  platform::ScopedOs scoped_{system_};
  std::string recorder_ = (scratch_.path() / "REC").string();
};

// The characters of row `row` of the console's grid, blanks at the end cut off.
std::string rowText(int row) {
  std::string text;
  const Cell* cells = consoleGrid().rowCells(row);
  for (int column = 0; column < ScreenGrid::columns; ++column) text += static_cast<char>(cells[column].character);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

Position printPosition() { return consoleGrid().printPosition(); }

const std::vector<std::string> handOver = {"removeKeyboardWatch", "runProgram to the grid",
                                           "installKeyboardWatch"};

TEST_F(RunCommandTest, PassesTheCommandTextAsOneArgumentUpTo124Characters) {
  placeRecorder(recorder_);
  const auto commandFor = [](const std::string& home) {
    return "copy " + home + ".ULS " + home + ".BAK";
  };
  const struct {
    const char* what;
    std::string text;
    bool runs;
  } rows[] = {
      {"homeBbs ABCBBS", commandFor("ABCBBS"), true},
      {"homeBbs empty", commandFor(""), true},
      {"homeBbs with a blank", commandFor("A B"), true},
      {"homeBbs of 55 characters", commandFor(std::string(55, 'H')), true},
      {"homeBbs of 56 characters", commandFor(std::string(56, 'H')), false},
      {"124 characters", std::string(124, 'c'), true},
      {"125 characters", std::string(125, 'c'), false},
  };
  ASSERT_EQ(rows[0].text, "copy ABCBBS.ULS ABCBBS.BAK");
  ASSERT_EQ(rows[3].text.size(), 124u);
  for (const auto& row : rows) {
    fs::remove("RECORD.ARGS");
    system_.calls.clear();
    std::optional<int> raised;
    try {
      runCommand(row.text);
    } catch (const RunError& error) {
      raised = error.number();
    }
    auto record = readRecord();
    if (row.runs) {
      EXPECT_FALSE(raised) << row.what << ": raised " << raised.value_or(0);
      ASSERT_TRUE(record) << row.what;
      EXPECT_EQ(record->arguments, (std::vector<std::string>{recorder_, "/C", row.text})) << row.what;
      EXPECT_EQ(system_.calls, handOver) << row.what;
    } else {
      EXPECT_EQ(raised, 5) << row.what;
      EXPECT_FALSE(record) << row.what << ": an interpreter was started";
      EXPECT_TRUE(system_.calls.empty()) << row.what << ": something was lent";
    }
  }
}

TEST_F(RunCommandTest, AnEmptyTextStartsTheInterpreterWithNoArguments) {
  placeRecorder(recorder_);
  runCommand("");
  auto record = readRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{recorder_});
}

TEST_F(RunCommandTest, FindsTheInterpreterByTheFirstExactComspecString) {
  placeRecorder(recorder_);
  placeRecorder("OTHER");
  placeRecorder("bin/vorak-cmd");
  const std::string other = (scratch_.path() / "OTHER").string();
  const std::string byDefault = (scratch_.path() / "bin" / "vorak-cmd").string();
  const struct {
    const char* what;
    std::vector<std::string> environment;
    std::string runs;
  } rows[] = {
      {"COMSPEC among others", {"PATH=/bin", "COMSPEC=" + recorder_, "HOME=/root"}, recorder_},
      {"the first of two", {"COMSPEC=" + other, "COMSPEC=" + recorder_}, other},
      {"a relative path, unchanged", {"COMSPEC=OTHER"}, "OTHER"},
      {"lower case is not it", {"comspec=" + recorder_}, byDefault},
      {"mixed case is not it", {"ComSpec=" + recorder_}, byDefault},
      {"a longer name is not it", {"COMSPECX=" + recorder_}, byDefault},
      {"a blank before it is not it", {" COMSPEC=" + recorder_}, byDefault},
      {"the name without its sign is not it", {"COMSPEC"}, byDefault},
      {"no environment at all", {}, byDefault},
  };
  for (const auto& row : rows) {
    fs::remove("RECORD.ARGS");
    system_.environmentStrings = row.environment;
    runCommand("copy A.ULS A.BAK");
    auto record = readRecord();
    ASSERT_TRUE(record) << row.what;
    ASSERT_FALSE(record->arguments.empty()) << row.what;
    EXPECT_EQ(record->arguments[0], row.runs) << row.what;
  }
}

TEST_F(RunCommandTest, TheDefaultIsVorakCmdBesideTheProgram) {
  system_.environmentStrings = {"PATH=/usr/bin:/bin"};
  system_.executableDirectoryAnswer = fs::path(VORAK_CMD_BINARY).parent_path().string();
  scratch_.write("ABCBBS.ULS", "* kept\r\ndropped\r\n");

  runCommand("copy ABCBBS.ULS ABCBBS.BAK");

  EXPECT_EQ(scratch_.read("ABCBBS.BAK"), "* kept\r\ndropped\r\n");
  EXPECT_EQ(system_.calls, handOver);
  // Its count line reached the grid from the print position.
  EXPECT_EQ(rowText(1), "        1 file(s) copied");
  EXPECT_EQ(printPosition(), (Position{2, 1}));
}

TEST_F(RunCommandTest, TheInterpretersOutputGoesIntoTheGridFromThePrintPosition) {
  placeRecorder(recorder_);
  moveCursor(3, 5);
  runCommand("out:ABC\\r\\nDEF err:GH");
  EXPECT_EQ(rowText(3), "    ABC");
  EXPECT_EQ(rowText(4), "DEFGH");
  EXPECT_EQ(printPosition(), (Position{4, 6}));
}

TEST_F(RunCommandTest, OutputLeftOnTheBottomRowEndsWithALineEnd) {
  placeRecorder(recorder_);
  moveCursor(24, 1);
  runCommand("out:LAST\\r\\n");
  // The line feed took the position to row 25; taking the screen back scrolled the
  // viewport once and put it on row 24.
  EXPECT_EQ(rowText(23), "LAST");
  EXPECT_EQ(rowText(24), "");
  EXPECT_EQ(printPosition(), (Position{24, 1}));
}

TEST_F(RunCommandTest, AnInterpreterThatCannotStartLeavesThePrintPositionAndTheCells) {
  system_.environmentStrings = {"COMSPEC=" + (scratch_.path() / "NOFILE").string()};
  printLine("before");
  moveCursor(7, 9);
  try {
    runCommand("copy A.ULS A.BAK");
    ADD_FAILURE() << "nothing raised";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 5);
  }
  EXPECT_EQ(printPosition(), (Position{7, 9}));
  EXPECT_EQ(rowText(1), "before");
  for (int row = 2; row <= ScreenGrid::rows; ++row) EXPECT_EQ(rowText(row), "") << "row " << row;
}

TEST_F(RunCommandTest, ARefusedStartRaisesAfterEverythingIsTakenBack) {
  scratch_.write("TEXT.TXT", "no program\n");
  const struct {
    const char* what;
    std::string comspec;
    std::optional<SpawnOutcome> refusal;
    int error;
  } rows[] = {
      {"COMSPEC names no file", "COMSPEC=" + (scratch_.path() / "NOFILE").string(), {}, 5},
      {"COMSPEC names a file that is no program", "COMSPEC=TEXT.TXT", {}, 5},
      {"the system lacks memory", "COMSPEC=" + recorder_, SpawnOutcome::noMemory, 7},
      {"the system refuses for another reason", "COMSPEC=" + recorder_, SpawnOutcome::refused, 5},
  };
  for (const auto& row : rows) {
    system_.environmentStrings = {row.comspec};
    system_.refusal = row.refusal;
    system_.calls.clear();
    try {
      runCommand("copy A.ULS A.BAK");
      ADD_FAILURE() << row.what << ": nothing raised";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), row.error) << row.what;
      EXPECT_EQ(error.text(), errorText(row.error)) << row.what;
    }
    EXPECT_EQ(system_.calls, handOver) << row.what;
  }
}

TEST_F(RunCommandTest, WithRedirectedOutputTheInterpreterWritesToTheStreams) {
  placeRecorder(recorder_);
  setOutputRedirected(true);
  runCommand("copy A.ULS A.BAK");
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"removeKeyboardWatch", "runProgram to the streams",
                                                     "installKeyboardWatch"}));
}

}  // namespace
}  // namespace vorak
