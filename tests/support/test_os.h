// Plain fakes of the interfaces to the system that an in-process test keeps from the
// real one, each standing alone in place of one interface: the standard streams, the
// process's ends, the terminal, the keys, the requests, the process's signals, the
// terminal's kind and the printer. TestOs is all of them at once, in force for its
// lifetime; the files, the directories and the clock stay the system's.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/layer.h"
#include "platform/printer.h"
#include "platform/process.h"
#include "platform/process_signals.h"
#include "platform/requests.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"
#include "platform/terminal_kind.h"

namespace vorak::testing {

// Thrown by TestProcess in place of ending the process.
struct ProcessEnded {
  int status = 0;            // the exit status asked for
  bool byInterrupt = false;  // ended the way an interrupted program ends
  int bySignal = 0;          // the signal it ended by, 0 for none (SIGINT: byInterrupt)
};

// Standard streams written into strings, with the console tests answered as the test
// chooses.
class CapturedStreams : public platform::StandardStreams {
 public:
  std::string standardOutput;
  std::string standardError;
  bool inputIsConsole = false;
  bool outputIsConsole = true;
  bool errorIsConsole = true;
  // How many times standard output was written, and whether those writes fail.
  int outputWrites = 0;
  bool outputFails = false;

  void openClosedStandardStreams() override {}
  bool standardInputIsConsole() override { return inputIsConsole; }
  bool standardOutputIsConsole() override { return outputIsConsole; }
  bool standardErrorIsConsole() override { return errorIsConsole; }
  bool writeStandardOutput(std::string_view bytes) override;
  bool writeStandardError(std::string_view bytes) override;
  // A failing write is refused as a full disk refuses it.
  platform::Status lastOutputRefusal() override {
    return outputFails ? platform::Status(platform::Status::diskFull, ENOSPC)
                       : platform::Status(platform::Status::ok);
  }
  // The writes are caught, so an end has nothing to bound.
  void startEnding() override {}
  platform::Status answerOnStandardOutput(std::string_view text) override;
};

// The process, with its ends turned into ProcessEnded; the environment, the executable's
// directory and the system's version are the system's unless the test gives its own.
class TestProcess : public platform::Process {
 public:
  bool ownEnvironment = false;
  std::vector<std::string> environmentStrings;
  std::optional<std::string> executableDirectoryAnswer;
  std::optional<platform::SystemVersion> version;

  std::vector<std::string> environment() override;
  std::string executableDirectory() override;
  platform::SystemVersion systemVersion() override;
  platform::SpawnOutcome runProgram(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::function<void(std::string_view)>& output) override;
  [[noreturn]] void exitProcess(int status) override;
  [[noreturn]] void exitByInterrupt() override;
  [[noreturn]] void exitBySignal(int signal) override;
};

// A terminal that records what it is sent, or none (`terminal` false, the default).
class FakeTerminal : public platform::Terminal {
 public:
  bool terminal = false;
  int terminalRows = 25;
  int terminalColumns = 80;
  std::string terminalBytes;
  int terminalWrites = 0;
  // The bells rung (a write of "\a" alone), which are not among the bytes.
  int beeps = 0;
  // Whether VORAK's terminal modes are in force, and how often they were taken.
  bool modesTakenOver = false;
  int modesTaken = 0;
  // A slow line: bytes a second (0: not paced), and when it will have sent what it got,
  // on the clock `clockNow` points at (none: 0).
  int lineBytesPerSecond = 0;
  platform::Nanos lineBusyUntil = 0;
  const platform::Nanos* clockNow = nullptr;
  // Whether the process is in the terminal's foreground group; what happened to it.
  bool foreground = true;
  platform::TerminalEvents events;
  std::string emergencyBytes;

  bool openTerminal() override { return terminal; }
  bool writeTerminal(std::string_view bytes) override;
  void restartTerminalOutput() override {}
  void takeOverTerminalModes() override;
  void giveBackTerminalModes() override;
  bool terminalSize(int& rows, int& columns) override;
  bool terminalInForeground() override { return foreground; }
  platform::TerminalEvents takeTerminalEvents() override;
  void prepareEmergencyTerminalBytes(std::string_view bytes) override { emergencyBytes = bytes; }
  int terminalLineSpeed() override { return lineBytesPerSecond; }
  platform::Nanos terminalShownAt() override { return lineBusyUntil; }
  bool dropQueuedTerminalOutput() override { return false; }
};

// A key queue whose byte count the test sets; a keyboard is there where `*present` is
// (none by default).
class FakeKeyboard : public platform::Keyboard {
 public:
  explicit FakeKeyboard(const bool& present) : present_(present) {}

  std::size_t queued = 0;

  bool hasKeyboard() override { return present_; }
  std::size_t queuedKeyBytes() override { return queued; }
  void discardTypeAhead() override { queued = 0; }
  int readKey() override { return -1; }
  bool terminalHungUp() override { return false; }
  void swallowReleasingKey(std::size_t) override {}

 private:
  const bool& present_;
};

// Requests that the test notes; no signal handler is put in place.
class FakeRequests : public platform::Requests {
 public:
  bool breakRequested = false;
  bool haltRequested = false;
  bool echoRequested = false;
  int endRequested = 0;  // the signal of an end request from outside, or 0

  void installKeyboardWatch() override {}
  void removeKeyboardWatch() override {}
  bool requestPending() override;
  bool takeBreakRequest() override { return take(breakRequested); }
  bool takeHaltRequest() override { return take(haltRequested); }
  bool takeEchoRequest() override { return take(echoRequested); }
  bool breakPending() override { return breakRequested || endRequested != 0; }
  int takeEndRequest() override;

 private:
  static bool take(bool& flag);
};

// The process's signals left as they are.
class UntouchedSignals : public platform::ProcessSignals {
 public:
  void takeOverProcessSignals() override {}
  void giveBackProcessSignals() override {}
  void holdSignalsUntilExit() override {}
};

// An xterm in a UTF-8 locale (the controls' defaults), whatever the test process's own
// TERM and locale.
class XtermKind : public platform::TerminalKind {
 public:
  text::TerminalControls terminalControls() override { return {}; }
  bool localeIsUtf8() override { return true; }
  bool glyphInLocale(std::string_view utf8, std::string& converted) override;
};

// A printer that keeps what it is sent.
class FakePrinter : public platform::Printer {
 public:
  std::string printed;

  void writePrinter(char byte) override { printed += byte; }
};

// All of the fakes above, each in force for the lifetime of this.
class TestOs : public CapturedStreams,
               public TestProcess,
               public FakeTerminal,
               public FakeKeyboard,
               public FakeRequests,
               public UntouchedSignals,
               public XtermKind,
               public FakePrinter {
 public:
  TestOs() : FakeKeyboard(terminal) {}
  TestOs(const TestOs&) = delete;
  TestOs& operator=(const TestOs&) = delete;

 private:
  platform::Replaced<platform::StandardStreams> streamsInForce_{*this};
  platform::Replaced<platform::Process> processInForce_{*this};
  platform::Replaced<platform::Terminal> terminalInForce_{*this};
  platform::Replaced<platform::Keyboard> keyboardInForce_{*this};
  platform::Replaced<platform::Requests> requestsInForce_{*this};
  platform::Replaced<platform::ProcessSignals> signalsInForce_{*this};
  platform::Replaced<platform::TerminalKind> kindInForce_{*this};
  platform::Replaced<platform::Printer> printerInForce_{*this};
};

}  // namespace vorak::testing
