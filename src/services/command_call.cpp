// The command interpreter call: finds the interpreter, lends it the terminal, waits for
// it, takes the terminal back and reports only whether it could be started.
#include "services/command_call.h"

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/requests.h"
#include "services/console.h"
#include "services/run_error.h"

namespace vorak::services {
namespace {

// The environment string that names the interpreter begins with exactly these bytes.
constexpr std::string_view comspecPrefix = "COMSPEC=";

// The interpreter that ships with the program, installed beside it.
constexpr std::string_view defaultInterpreterName = "vorak-cmd";

// The interpreter: the rest of the first "COMSPEC=" string of the environment, unchanged,
// or the default beside the executable. It is not tested here.
struct Interpreter {
  std::string path;
  bool fromComspec = false;
};
Interpreter interpreterToRun() {
  auto& process = platform::process();
  for (const auto& entry : process.environment()) {
    if (std::string_view(entry).substr(0, comspecPrefix.size()) == comspecPrefix) {
      return {entry.substr(comspecPrefix.size()), true};
    }
  }
  std::string directory = process.executableDirectory();
  // An unknown directory leaves the path empty, which names no file: a refused start.
  if (directory.empty()) return {};
  if (directory.back() != '/') directory += '/';
  return {directory + std::string(defaultInterpreterName), false};
}

// Why the interpreter could not be started, in words a user can act on.
std::string whyNotStarted(const Interpreter& interpreter, const platform::SpawnOutcome& outcome) {
  if (interpreter.fromComspec && interpreter.path.empty()) {
    return "COMSPEC is empty, and names no command interpreter";
  }
  const std::string which =
      interpreter.fromComspec ? "the command interpreter COMSPEC names" : "the command interpreter";
  if (outcome.programMissing()) {
    // COMSPEC is a path, as on DOS: a bare name is not looked for along PATH.
    if (interpreter.fromComspec && interpreter.path.find('/') == std::string::npos) {
      return "no such file: " + which + " (a path; PATH is not searched)";
    }
    return "no such file: " + which;
  }
  if (const std::string reason = outcome.reason(); !reason.empty()) return reason + ": " + which;
  return which + " could not be started";
}

// The signal that ended the last interpreter that ran, or 0.
int interpreterEndSignal = 0;

// Takes the keyboard watch and the console back after the interpreter.
void takeOverAgain() {
  platform::requests().installKeyboardWatch();
  reclaimConsole();
}

}  // namespace

void runCommand(std::string_view commandText) {
  // An empty text starts the interpreter with no arguments, for the user to type into.
  std::vector<std::string> arguments;
  if (!commandText.empty()) {
    if (commandText.size() > commandTextLimit) raiseRunError(5);
    arguments = {"/C", std::string(commandText)};
  }

  const Interpreter interpreter = interpreterToRun();

  // With the console redirected the child writes to the program's own streams, as it
  // did on the original; otherwise its output goes into the grid from the print position.
  std::function<void(std::string_view)> output;
  if (!outputRedirected()) output = [](std::string_view bytes) { teletypeOutput(bytes); };

  platform::requests().removeKeyboardWatch();
  platform::SpawnOutcome outcome;
  try {
    releaseConsole();
    outcome = platform::process().runProgram(interpreter.path, arguments, output);
  } catch (...) {
    takeOverAgain();
    throw;
  }
  takeOverAgain();

  // A refused start concerns the interpreter, so the user is told which one it was, and
  // why the system refused it.
  interpreterEndSignal = outcome.endSignal();
  if (outcome == platform::SpawnOutcome::ran) return;
  raiseRunError(outcome == platform::SpawnOutcome::noMemory ? 7 : 5, interpreter.path,
                whyNotStarted(interpreter, outcome));
}

int lastInterpreterEndSignal() { return interpreterEndSignal; }

}  // namespace vorak::services
