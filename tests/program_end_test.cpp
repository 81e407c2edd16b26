// Start-up, the statement check and the program's ends, on a test layer whose exits
// throw.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/layer.h"
#include "services/console.h"
#include "services/error_lines.h"
#include "services/error_trap.h"
#include "services/program_end.h"
#include "services/run_error.h"
#include "services/start_up.h"
#include "services/statement_check.h"
#include "services/text_files.h"
#include "support/decorators.h"
#include "support/scratch_dir.h"
#include "support/test_os.h"

namespace vorak {
using namespace vorak::services;
namespace {

using testing::ProcessEnded;
using testing::ScratchDir;

constexpr std::string_view promptText = "\r\nHit any key to return to system\r\n";

// The test layer with a scripted keyboard and clock, the keyboard watch's requests set by
// the test, a system version of the test's choosing, and a disk that can refuse.
class EndOs : public testing::TestOs, public platform::Clock {
 public:
  platform::SystemVersion version{6, 10};
  // What happened, in order: "out", "wait", "discard", "key:x", "watch on", "watch off",
  // "signals taken", "signals back".
  std::vector<std::string> events;

  // The keyboard: whether there is one, the bytes queued, and what arrives when on the
  // test's clock (a key byte, "^C", "^Z", "^\\" for the three signal keys, or "hang-up"
  // for the terminal hanging up, with SIGHUP ignored).
  struct Arrival {
    platform::Nanos at;
    std::string what;
  };
  bool keyboard = false;
  std::deque<char> queued;
  std::deque<Arrival> arrivals;
  int keysRead = 0;
  bool hungUp = false;
  platform::Nanos clock = 0;

  // The requests the keyboard watch noted, and how often the run looked.
  bool breakRequested = false;
  bool haltRequested = false;
  bool echoRequested = false;
  int looks = 0;
  int takes = 0;

  // A disk that stores nothing; each write attempt is counted.
  bool diskFull = false;
  int writes = 0;

  platform::SystemVersion systemVersion() override { return version; }

  bool writeStandardOutput(std::string_view bytes) override {
    events.push_back("out");
    return CapturedStreams::writeStandardOutput(bytes);
  }

  bool hasKeyboard() override { return keyboard; }
  std::size_t queuedKeyBytes() override { return queued.size(); }
  void discardTypeAhead() override {
    events.push_back("discard");
    queued.clear();
  }
  int readKey() override {
    if (queued.empty()) return -1;
    const char key = queued.front();
    queued.pop_front();
    ++keysRead;
    events.push_back(std::string("key:") + key);
    return static_cast<unsigned char>(key);
  }
  // Takes the bytes behind the first `queuedBefore` off the end, as a system that can
  // put keys back does.
  void swallowReleasingKey(std::size_t queuedBefore) override {
    while (queued.size() > queuedBefore) {
      events.push_back(std::string("swallowed:") + queued.back());
      queued.pop_back();
      ++keysRead;
    }
  }
  platform::Nanos monotonicNow() override { return clock; }
  void waitForKeyOrDeadline(platform::Nanos deadline) override {
    events.push_back("wait");
    if (!arrivals.empty() && arrivals.front().at <= deadline) {
      const Arrival next = arrivals.front();
      arrivals.pop_front();
      clock = std::max(clock, next.at);
      if (next.what == "^C") {
        breakRequested = true;
      } else if (next.what == "^Z") {
        haltRequested = true;
      } else if (next.what == "^\\") {
        echoRequested = true;
      } else if (next.what == "hang-up") {
        hungUp = true;
      } else {
        queued.push_back(next.what[0]);
      }
      return;
    }
    // A wait for a key that nothing will ever type would last for ever.
    if (keyboard && arrivals.empty() && queued.empty() && !requestPendingUncounted() &&
        deadline - clock >= 1'000'000'000) {
      throw std::runtime_error("waiting for a key that the test never types");
    }
    clock = deadline;
  }

  bool requestPending() override {
    ++looks;
    return breakRequested || haltRequested || echoRequested;
  }
  bool takeBreakRequest() override { return take(breakRequested); }
  bool takeHaltRequest() override { return take(haltRequested); }
  bool takeEchoRequest() override { return take(echoRequested); }
  bool breakPending() override { return breakRequested; }
  bool terminalHungUp() override { return hungUp; }

  void installKeyboardWatch() override { events.push_back("watch on"); }
  void removeKeyboardWatch() override { events.push_back("watch off"); }
  void takeOverProcessSignals() override { events.push_back("signals taken"); }
  void giveBackProcessSignals() override { events.push_back("signals back"); }

  // The disk that can refuse.
  class Disk final : public testing::FilesDecorator {
   public:
    explicit Disk(EndOs& os) : os_(os) {}
    platform::Status writeFile(const platform::Descriptor& file, const char* bytes,
                               std::size_t size, std::size_t& stored) override {
      ++os_.writes;
      if (os_.diskFull) {
        stored = 0;
        return platform::Status::diskFull;
      }
      return FilesDecorator::writeFile(file, bytes, size, stored);
    }

   private:
    EndOs& os_;
  };
  Disk disk{*this};

 private:
  platform::Replaced<platform::Clock> clockInForce_{*this};
  platform::Replaced<platform::Files> diskInForce_{disk};

  bool requestPendingUncounted() const { return breakRequested || haltRequested || echoRequested; }
  bool take(bool& flag) {
    ++takes;
    const bool was = flag;
    flag = false;
    return was;
  }
};

// Runs `action`, which must end the program, and gives how it ended.
ProcessEnded endOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ProcessEnded& ended) {
    return ended;
  }
  ADD_FAILURE() << "the program did not end";
  return {-1, false};
}

// The events of `events` that are among `wanted`, in their order.
std::vector<std::string> only(const std::vector<std::string>& events,
                              const std::vector<std::string>& wanted) {
  std::vector<std::string> kept;
  for (const auto& event : events) {
    for (const auto& name : wanted) {
      if (event == name) kept.push_back(event);
    }
  }
  return kept;
}

// The report of the abnormal end for `text` at `address`.
std::string reportOf(const std::string& text, const std::string& address) {
  return "\r\n" + text + " in line No line number in module VORAK    at address " + address +
         "\r\n";
}

class ProgramEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    resetErrorTrapForTesting();
    resetProgramEndForTesting();
    resetConsoleForTesting();
  }
  void TearDown() override {
    resetErrorTrapForTesting();
    resetProgramEndForTesting();
    resetConsoleForTesting();
  }

  // Starts the program with the console tests answering `input` and `output`, and
  // forgets what start-up wrote and did.
  void start(bool input, bool output) {
    os->inputIsConsole = input;
    os->outputIsConsole = output;
    startUp();
    os->standardOutput.clear();
    os->events.clear();
  }

  // A new layer in place of the one before, which goes first.
  void freshLayer() {
    os.reset();
    os = std::make_unique<EndOs>();
  }

  ScratchDir dir;
  std::unique_ptr<EndOs> os = std::make_unique<EndOs>();
};

// ---- The abnormal end's report and the statuses --------------------------------------

TEST_F(ProgramEnd, AbnormalEndReportsTheErrorAndEndsWithItsStatus) {
  const struct {
    RunError error;
    std::uint32_t place;
    std::string report;
    int status;
  } cases[] = {
      {RunError(61), 0x0001ABCD, reportOf("Disk full", "0001:ABCD"), 61},
      {RunError(53, "REVODER.CFG"), 0x12345678, reportOf("File not found", "1234:5678"), 53},
      {RunError(100), 0, reportOf("Unprintable error", "0000:0000"), 100},
      {RunError(255), 0xFFFFFFFF, reportOf("Unprintable error", "FFFF:FFFF"), 255},
      {RunError(ErrorKind::fatal, "Out of stack space"), 0x00A000BC,
       reportOf("Out of stack space", "00A0:00BC"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    SetUp();
    start(false, true);
    RunError error = c.error;
    error.setPlace(c.place);
    const ProcessEnded ended = endOf([&] { abnormalEnd(error); });
    EXPECT_EQ(os->standardOutput, c.report);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_FALSE(ended.byInterrupt);
    EXPECT_TRUE(handlerActive());
  }
}

TEST_F(ProgramEnd, EachEndWritesItsTextAndEndsWithItsStatus) {
  RunError disk(61);
  disk.setPlace(0x00010002);
  const struct {
    const char* name;
    std::function<void()> end;
    std::string written;
    int status;
    bool byInterrupt;
  } cases[] = {
      {"normal end", [] { endProgram(); }, "", 0, false},
      {"normal end of a failed run", [] { endProgram(53); }, "", 53, false},
      {"abnormal end", [&] { abnormalEnd(disk); }, reportOf("Disk full", "0001:0002"), 61, false},
      {"system error end",
       [] { systemErrorEnd(RunError(ErrorKind::system, "DOS memory-arena error")); },
       "\r\nDOS memory-arena error\r\n", 1, false},
      {"break end", [] { breakEnd(); }, "*Break*", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    start(false, false);
    const ProcessEnded ended = endOf(c.end);
    EXPECT_EQ(os->standardOutput, c.written);
    EXPECT_EQ(ended.byInterrupt, c.byInterrupt);
    if (!c.byInterrupt) {
      EXPECT_EQ(ended.status, c.status);
    }
    // Everything start-up took over is given back, the keyboard watch first.
    EXPECT_EQ(only(os->events, {"watch off", "signals back"}),
              (std::vector<std::string>{"watch off", "signals back"}));
  }
}

// ---- The prompt --------------------------------------------------------------------

TEST_F(ProgramEnd, PromptOnlyForAbnormalAndBreakEndsWithBothStreamsTheConsole) {
  RunError disk(61);
  const std::string report = reportOf("Disk full", "0000:0000");
  const struct {
    const char* name;
    std::function<void()> end;
    std::string written;
    bool hasPrompt;
  } ends[] = {
      {"abnormal end", [&] { abnormalEnd(disk); }, report, true},
      {"break end", [] { breakEnd(); }, "*Break*", true},
      {"normal end", [] { endProgram(); }, "", false},
      {"system error end", [] { systemErrorEnd(RunError(ErrorKind::system, "Far heap corrupt")); },
       "\r\nFar heap corrupt\r\n", false},
  };
  const struct {
    bool input;
    bool output;
  } consoles[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& end : ends) {
    for (const auto& console : consoles) {
      SCOPED_TRACE(std::string(end.name) + ", input console " + std::to_string(console.input) +
                   ", output console " + std::to_string(console.output));
      SetUp();
      start(console.input, console.output);
      endOf(end.end);
      const bool prompted = end.hasPrompt && console.input && console.output;
      EXPECT_EQ(os->standardOutput, end.written + (prompted ? std::string(promptText) : ""));
    }
  }
}

TEST_F(ProgramEnd, PromptPausesEmptiesTheTypeAheadAndReadsOneFreshKey) {
  start(true, true);
  os->keyboard = true;
  os->queued = {'t'};  // typed before the end
  // "a" comes during the short pause, "b" while the prompt waits.
  os->arrivals = {{1'000'000, "a"}, {10'000'000'000, "b"}};
  endOf([] { breakEnd(); });
  EXPECT_EQ(os->standardOutput, "*Break*" + std::string(promptText));
  EXPECT_EQ(
      only(os->events, {"out", "discard", "key:a", "key:b", "key:t", "watch off"}),
      (std::vector<std::string>{"discard", "out", "out", "discard", "key:b", "out", "watch off"}));
  EXPECT_TRUE(os->queued.empty());
}

TEST_F(ProgramEnd, PromptIsAnsweredByTheInterruptKeyToo) {
  start(true, true);
  os->keyboard = true;
  // The interrupt key during the short pause is type-ahead; the one after it answers.
  os->arrivals = {{1'000'000, "^C"}, {10'000'000'000, "^C"}};
  RunError disk(61);
  const ProcessEnded ended = endOf([&] { abnormalEnd(disk); });
  EXPECT_EQ(ended.status, 61);
  EXPECT_FALSE(ended.byInterrupt);
  EXPECT_EQ(os->keysRead, 0);
  EXPECT_TRUE(os->arrivals.empty());
  EXPECT_GE(os->clock, 10'000'000'000);
}

// ---- Errors while the program ends ---------------------------------------------------

TEST_F(ProgramEnd, ErrorInTheEndStepsIsReportedAndTheStepsRunAgain) {
  const struct {
    const char* name;
    std::function<void()> end;
    std::string before;  // what the end itself writes before its steps
    int channels;        // output channels whose close fails
  } cases[] = {
      {"break end", [] { breakEnd(); }, "*Break*", 1},
      {"normal end", [] { endProgram(); }, "", 1},
      {"normal end, two channels", [] { endProgram(); }, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    freshLayer();
    start(true, true);
    for (int channel = 2; channel < 2 + c.channels; ++channel) {
      openFile("O", channel, "LIST" + std::to_string(channel) + ".ULS");
      writeLine(channel, "*kept");
    }
    os->diskFull = true;
    const ProcessEnded ended = endOf(c.end);
    // One report for each channel that failed, then the prompt of the abnormal end once.
    std::string expected = c.before;
    for (int i = 0; i < c.channels; ++i) expected += reportOf("Disk full", "XXXX:XXXX");
    expected += promptText;
    const std::regex address("at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
    EXPECT_EQ(std::regex_replace(os->standardOutput, address, "at address XXXX:XXXX\r\n"),
              expected);
    EXPECT_EQ(ended.status, 61);
    EXPECT_FALSE(ended.byInterrupt);
    // Each failed channel was written once and is closed.
    EXPECT_EQ(os->writes, c.channels);
    EXPECT_EQ(openChannelCount(), 0);
  }
}

// ---- The statement check -----------------------------------------------------------

TEST_F(ProgramEnd, StatementCheckLooksOnceWhenNothingIsPending) {
  start(true, true);
  os->looks = 0;
  statementCheck();
  EXPECT_EQ(os->looks, 1);
  EXPECT_EQ(os->takes, 0);
  EXPECT_TRUE(os->events.empty());
}

TEST_F(ProgramEnd, BreakEmptiesTheTypeAheadThenWritesBreakAtTheCursor) {
  start(false, true);
  os->keyboard = true;
  os->queued = {'q', 'r'};
  os->breakRequested = true;
  const ProcessEnded ended = endOf([] { statementCheck(); });
  EXPECT_TRUE(ended.byInterrupt);
  EXPECT_EQ(os->standardOutput, "*Break*");
  EXPECT_EQ(only(os->events, {"discard", "out"}), (std::vector<std::string>{"discard", "out"}));
  EXPECT_EQ(os->keysRead, 0);
}

TEST_F(ProgramEnd, PrinterEchoKeySwitchesTheEcho) {
  start(true, true);
  const bool before = printerEcho();
  os->echoRequested = true;
  statementCheck();
  EXPECT_EQ(printerEcho(), !before);
  os->echoRequested = true;
  statementCheck();
  EXPECT_EQ(printerEcho(), before);
  EXPECT_TRUE(os->standardOutput.empty());
}

TEST_F(ProgramEnd, HaltWaitsForAFurtherKeyAndDropsIt) {
  const struct {
    const char* name;
    std::string arrival;  // what comes while the program is halted
    std::size_t queuedBefore;
    int keysRead;  // bytes taken from the queue by the halt
    bool breaks;   // the program ends by the break
  } cases[] = {
      {"a key lets it go on", "k", 0, 1, false},
      {"type-ahead does not, a further key does", "k", 2, 1, false},
      {"the halt key again lets it go on", "^Z", 0, 0, false},
      {"a break ends the halt and the program", "^C", 0, 0, true},
      {"the echo key lets it go on and switches the echo", "^\\", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    freshLayer();
    start(false, false);
    os->keyboard = true;
    os->queued.assign(c.queuedBefore, 'p');
    os->arrivals = {{30'000'000'000, c.arrival}};
    os->haltRequested = true;
    const bool echoBefore = printerEcho();
    if (c.breaks) {
      const ProcessEnded ended = endOf([] { statementCheck(); });
      EXPECT_TRUE(ended.byInterrupt);
      EXPECT_EQ(os->standardOutput, "*Break*");
    } else {
      statementCheck();
      EXPECT_TRUE(os->standardOutput.empty());
      EXPECT_EQ(printerEcho(), c.arrival == "^\\" ? !echoBefore : echoBefore);
    }
    EXPECT_EQ(os->keysRead, c.keysRead);
    EXPECT_EQ(os->queued.size(), c.queuedBefore + (c.arrival.size() == 1 ? 1 : 0) -
                                     static_cast<std::size_t>(c.keysRead));
    // The keys typed before the halt are all still there.
    EXPECT_EQ(std::count(os->queued.begin(), os->queued.end(), 'p'),
              static_cast<std::ptrdiff_t>(c.queuedBefore));
    EXPECT_TRUE(os->arrivals.empty());
    EXPECT_FALSE(os->haltRequested);
    if (!c.breaks) setPrinterEcho(echoBefore);
  }
}

// A terminal that hangs up while SIGHUP is ignored (as under nohup) sends no key ever
// again: the prompt's wait and the halt's end at once, and the end goes on.
TEST_F(ProgramEnd, AHungUpTerminalEndsThePromptsWaitAndTheHalts) {
  start(true, true);
  os->keyboard = true;
  os->arrivals = {{5'000'000'000, "hang-up"}};
  const ProcessEnded ended = endOf([] { breakEnd(); });
  EXPECT_TRUE(ended.byInterrupt);
  EXPECT_EQ(os->standardOutput, "*Break*" + std::string(promptText));
  EXPECT_EQ(os->keysRead, 0);
  EXPECT_EQ(os->clock, 5'000'000'000);

  SetUp();
  freshLayer();
  start(false, false);
  os->keyboard = true;
  os->arrivals = {{5'000'000'000, "hang-up"}};
  os->haltRequested = true;
  statementCheck();
  EXPECT_FALSE(os->haltRequested);
  EXPECT_EQ(os->keysRead, 0);
  EXPECT_EQ(os->clock, 5'000'000'000);
  EXPECT_TRUE(os->standardOutput.empty());
}

TEST_F(ProgramEnd, HaltWithoutAKeyboardDoesNotWait) {
  start(false, false);
  os->haltRequested = true;
  statementCheck();
  EXPECT_EQ(only(os->events, {"wait"}).size(), 0u);
  EXPECT_FALSE(os->haltRequested);
}

// ---- Start-up ----------------------------------------------------------------------

TEST_F(ProgramEnd, StartUpTestsTheVersionAndWritesNo87) {
  const struct {
    const char* name;
    platform::SystemVersion version;
    std::vector<std::string> environment;
    std::string written;
    bool ends;
  } cases[] = {
      {"NO87 without its leading blanks", {6, 10}, {"NO87=  x"}, "x\r\n", false},
      {"NO87 with inner and trailing blanks", {6, 10}, {"NO87=a b "}, "a b \r\n", false},
      {"NO87 of blanks only", {6, 10}, {"NO87=   "}, "\r\n", false},
      {"NO87 empty", {6, 10}, {"NO87="}, "", false},
      {"no NO87", {6, 10}, {"PATH=/bin", "NO87X=y"}, "", false},
      {"NO87 in lower case is another name", {6, 10}, {"no87=x"}, "", false},
      {"the first NO87 counts", {6, 10}, {"NO87=one", "NO87=two"}, "one\r\n", false},
      {"version 2.10", {2, 10}, {}, "", false},
      {"version 2.0", {2, 0}, {}, "\r\nRequires DOS 2.10 or later\r\n", true},
      {"version 2.9, NO87 first",
       {2, 9},
       {"NO87=  x"},
       "x\r\n\r\nRequires DOS 2.10 or later\r\n",
       true},
      {"version below 2.0: nothing at all", {1, 99}, {"NO87=x"}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    freshLayer();
    os->version = c.version;
    os->ownEnvironment = true;
    os->environmentStrings = c.environment;
    os->inputIsConsole = true;
    os->outputIsConsole = true;
    if (c.ends) {
      const ProcessEnded ended = endOf([] { startUp(); });
      EXPECT_EQ(ended.status, 1);
      EXPECT_FALSE(ended.byInterrupt);
    } else {
      startUp();
      EXPECT_EQ(only(os->events, {"signals taken", "watch on"}),
                (std::vector<std::string>{"signals taken", "watch on"}));
    }
    // No prompt after the system error, though both streams are the console.
    EXPECT_EQ(os->standardOutput, c.written);
  }
}

TEST_F(ProgramEnd, SystemErrorAtStartGivesBackWhatWasTaken) {
  os->version = {2, 0};
  endOf([] { startUp(); });
  EXPECT_EQ(only(os->events, {"signals taken", "signals back", "watch on", "watch off"}),
            (std::vector<std::string>{"signals taken", "signals back"}));
}

TEST_F(ProgramEnd, OutputIsRedirectedWhenStandardOutputIsNoConsole) {
  for (const bool console : {true, false}) {
    SetUp();
    start(true, console);
    EXPECT_EQ(outputRedirected(), !console) << "output console " << console;
  }
}

}  // namespace
}  // namespace vorak

namespace vorak::testing {
namespace {

// The rule itself is text/quoting.h's (quoting_test.cpp); the failure lines use it.
TEST(QuoteControlBytes, EachControlByteAndDelBecomesOctalAndNothingElseChanges) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain ABC.ULS", "plain ABC.ULS"},
      {"\x1b]2;PWNED\a", "\\033]2;PWNED\\007"},
      {std::string("a\0b", 3), "a\\000b"},
      {"\x1f\x7f", "\\037\\177"},
      {"back\\slash and \xc3\xa9", "back\\slash and \xc3\xa9"},
      {"a lone \xe9 and CSI \xc2\x9b", "a lone \\351 and CSI \\302\\233"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteControlBytes(c.text), c.quoted) << c.quoted;
  }
}

}  // namespace
}  // namespace vorak::testing
