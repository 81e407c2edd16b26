// A platform layer for in-process tests: the real file system, no terminal, standard
// streams captured, and the ends of the process turned into an exception.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix_os.h"

namespace vorak::testing {

// Thrown by TestOs in place of ending the process.
struct ProcessEnded {
  int status = 0;             // the exit status asked for
  bool byInterrupt = false;   // ended the way an interrupted program ends
  int bySignal = 0;           // the signal it ended by, 0 for none (SIGINT: byInterrupt)
};

// The real layer, except where a test must see or steer what happens.
class TestOs : public platform::PosixOs {
 public:
  // What the program wrote to its standard streams.
  std::string standardOutput;
  std::string standardError;
  // What the console tests at start report.
  bool inputIsConsole = false;
  bool outputIsConsole = true;
  // The environment the program sees; the real one unless a test set it.
  bool ownEnvironment = false;
  std::vector<std::string> environmentStrings;

  bool standardInputIsConsole() override { return inputIsConsole; }
  bool standardOutputIsConsole() override { return outputIsConsole; }
  bool writeStandardOutput(std::string_view bytes) override;
  bool writeStandardError(std::string_view bytes) override;
  std::vector<std::string> environment() override;
  [[noreturn]] void exitProcess(int status) override;
  [[noreturn]] void exitByInterrupt() override;
  [[noreturn]] void exitBySignal(int signal) override;
  // The writes are caught, so an end has nothing to bound.
  void startEnding() override {}

  // No controlling terminal: nothing is drawn and no key is ever queued.
  bool openTerminal() override { return false; }
  bool hasTerminal() override { return false; }
  bool writeTerminal(std::string_view) override { return true; }
  void restartTerminalOutput() override {}
  void takeOverTerminalModes() override {}
  void giveBackTerminalModes() override {}
  std::size_t queuedKeyBytes() override { return 0; }
  void discardTypeAhead() override {}
  int readKey() override { return -1; }
  bool terminalHungUp() override { return false; }
  void swallowReleasingKey(std::size_t) override {}
  void writePrinter(char) override {}
  void beep() override {}
  bool terminalSize(int&, int&) override { return false; }
  // A terminal, where a layer on this one has one, is an xterm in a UTF-8 locale (the
  // controls' defaults), whatever the test process's own TERM and locale.
  TerminalControls terminalControls() override { return {}; }
  bool localeIsUtf8() override { return true; }
  // What the console's test of standard error reports.
  bool errorIsConsole = true;
  bool standardErrorIsConsole() override { return errorIsConsole; }

  // No signal handlers are put in place in the test process.
  void installKeyboardWatch() override {}
  void removeKeyboardWatch() override {}
  void takeOverProcessSignals() override {}
  void giveBackProcessSignals() override {}
  void holdSignalsUntilExit() override {}
};

}  // namespace vorak::testing
