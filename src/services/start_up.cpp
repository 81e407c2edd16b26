// Start-up: the system tested, the streams and signals taken over, the console started.
#include "services/start_up.h"

#include "platform/process.h"
#include "platform/process_signals.h"
#include "platform/requests.h"
#include "platform/standard_streams.h"
#include "platform/terminal_kind.h"
#include "services/console.h"
#include "services/program_end.h"
#include "services/run_error.h"
#include "services/taken_over.h"

namespace vorak::services {
namespace {

// The lowest versions the program runs on at all, and without a refusal (DOS numbering).
constexpr int firstMajorVersion = 2;
constexpr platform::SystemVersion requiredVersion{2, 10};

// Writes a non-empty NO87 value, without its leading blanks, and a line end.
void showNo87() {
  constexpr std::string_view name = "NO87=";
  for (const auto& entry : platform::process().environment()) {
    if (entry.compare(0, name.size(), name) != 0) continue;
    std::string_view value(entry);
    value.remove_prefix(name.size());
    if (value.empty()) return;
    const auto first = value.find_first_not_of(' ');
    value.remove_prefix(first == std::string_view::npos ? value.size() : first);
    std::string line(value);
    line += "\r\n";
    platform::standardStreams().writeStandardOutput(line);
    return;
  }
}

}  // namespace

void noteStartName(const char* name) { platform::noteStartName(name != nullptr ? name : ""); }

void startUp() {
  auto& streams = platform::standardStreams();
  detail::TakenOver& takenOver = detail::takenOver();
  // Before anything is opened: a closed standard stream would hand its number to the
  // first file, and what is written there would go into that file.
  streams.openClosedStandardStreams();
  const platform::SystemVersion version = platform::process().systemVersion();
  // A system too old to be asked anything more: the program ends at once, without a word.
  if (version.major < firstMajorVersion) platform::process().exitProcess(1);
  platform::processSignals().takeOverProcessSignals();
  takenOver.processSignalsTakenOver = true;
  showNo87();
  if (version.major < requiredVersion.major ||
      (version.major == requiredVersion.major && version.minor < requiredVersion.minor)) {
    systemErrorEnd(RunError(ErrorKind::system, "Requires DOS 2.10 or later"));
  }
  takenOver.errorCodesetUtf8 = platform::terminalKind().localeIsUtf8();
  startConsole();
  takenOver.consoleStarted = true;
  takenOver.inputWasConsole = streams.standardInputIsConsole();
  takenOver.outputWasConsole = streams.standardOutputIsConsole();
  setOutputRedirected(!takenOver.outputWasConsole);
  platform::requests().installKeyboardWatch();
  takenOver.keyboardWatchInPlace = true;
}

bool writeToStandardOutput(std::string_view text, std::string& reason) {
  const platform::Status status = platform::standardStreams().answerOnStandardOutput(text);
  reason = status.reason();
  return status == platform::Status::ok;
}

void writeToStandardError(std::string_view text) {
  platform::standardStreams().writeStandardError(text);
}

}  // namespace vorak::services
