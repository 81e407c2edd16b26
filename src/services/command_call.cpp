// The command interpreter call: finds the interpreter, lends it the terminal, waits for
// it, takes the terminal back and reports only whether it could be started.
#include "services/command_call.h"

#include <functional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "services/console.h"
#include "services/run_error.h"

namespace vorak {
namespace {

// The environment string that names the interpreter begins with exactly these bytes.
constexpr std::string_view comspecPrefix = "COMSPEC=";

// The interpreter that ships with the program, installed beside it.
constexpr std::string_view defaultInterpreterName = "vorak-cmd";

// The interpreter's path: the rest of the first "COMSPEC=" string of the environment,
// unchanged, or the default beside the executable. It is not tested here.
std::string interpreterPath(platform::Os& system) {
  for (const auto& entry : system.environment()) {
    if (std::string_view(entry).substr(0, comspecPrefix.size()) == comspecPrefix) {
      return entry.substr(comspecPrefix.size());
    }
  }
  std::string directory = system.executableDirectory();
  // An unknown directory leaves the path empty, which names no file: a refused start.
  if (directory.empty()) return {};
  if (directory.back() != '/') directory += '/';
  return directory + std::string(defaultInterpreterName);
}

// Takes the keyboard watch and the console back after the interpreter.
void takeOverAgain(platform::Os& system) {
  system.installKeyboardWatch();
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

  auto& system = platform::os();
  const std::string interpreter = interpreterPath(system);

  // With the console redirected the child writes to the program's own streams, as it
  // did on the original; otherwise its output goes into the grid from the print position.
  std::function<void(std::string_view)> output;
  if (!outputRedirected()) output = [](std::string_view bytes) { teletypeOutput(bytes); };

  system.removeKeyboardWatch();
  platform::SpawnOutcome outcome;
  try {
    releaseConsole();
    outcome = system.runProgram(interpreter, arguments, output);
  } catch (...) {
    takeOverAgain(system);
    throw;
  }
  takeOverAgain(system);

  // A refused start concerns the interpreter, so the user is told which one it was, and
  // why the system refused it.
  if (outcome == platform::SpawnOutcome::ran) return;
  std::string why = "the command interpreter could not be started";
  if (outcome.programMissing()) {
    why = "no such file: the command interpreter";
  } else if (const std::string reason = outcome.reason(); !reason.empty()) {
    why = reason + ": the command interpreter";
  }
  raiseRunError(outcome == platform::SpawnOutcome::noMemory ? 7 : 5, interpreter, why);
}

}  // namespace vorak
