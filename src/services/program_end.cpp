// The ends of the program.
#include "services/program_end.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/process_signals.h"
#include "platform/requests.h"
#include "platform/signal_list.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"
#include "services/backup_files.h"
#include "services/console.h"
#include "services/error_lines.h"
#include "services/taken_over.h"
#include "services/text_files.h"

namespace vorak::services {
namespace {

// The five ends; each runs the end steps, and two of them show the prompt.
enum class End { normal, abnormal, breakKey, systemError, endRequest };

// Whether an end has begun.
bool ending = false;

// The line of an end that met an exception nobody expects, made without memory.
constexpr std::size_t emergencyLineSize = 1024;
char emergencyLine[emergencyLineSize];

// The short pause before the prompt empties the type-ahead, so that keys already on
// their way when the program ended do not answer it.
constexpr platform::Nanos promptPause = 200'000'000;

// Each failed pass of the end steps has closed at least the channel that failed, so
// there can be no more failing passes than channels; after that many the files are
// left as they are and the rest of the steps still run.
constexpr int endPassLimit = 256;

// Writes to standard output through the system: through the console once it has the
// screen (so the view and the print position follow), straight to the stream before.
void writeOut(std::string_view bytes) {
  if (detail::takenOver().consoleStarted) {
    writeThroughSystem(bytes);
  } else {
    platform::standardStreams().writeStandardOutput(bytes);
  }
}

// Four upper-case hexadecimal digits of the low 16 bits of `value`.
std::string hex4(std::uint32_t value) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = digits[value & 0xF];
    value >>= 4;
  }
  return text;
}

// The report of an error that was not trapped, written through the system.
void writeReport(const RunError& error) {
  std::string report;
  report += error.text();
  report += " in ";
  report += "line ";
  report += "No line number in ";
  report += "module ";
  report += moduleName;
  report += " at address ";
  report += hex4(error.place() >> 16);
  report += ":";
  report += hex4(error.place() & 0xFFFF);
  writeOut("\r\n" + quoteControlBytes(report) + "\r\n");
}

// The exit status that tells how an error ended the program: a numbered error's own
// number, 1 for a fatal or system error.
int statusOf(const RunError& error) {
  if (error.kind() == ErrorKind::numbered && error.number() >= 1 && error.number() <= 255) {
    return error.number();
  }
  return 1;
}

// Drops every request the keyboard watch noted.
void dropRequests() {
  auto& requests = platform::requests();
  requests.takeBreakRequest();
  requests.takeHaltRequest();
  requests.takeEchoRequest();
}

// The prompt of the abnormal end and the break end: a line end and the text, the short
// pause, the type-ahead emptied, one key read without echo, a line end.
void prompt() {
  auto& clock = platform::clock();
  auto& keyboard = platform::keyboard();
  writeOut("\r\nHit any key to return to system");
  const platform::Nanos until = clock.monotonicNow() + promptPause;
  while (clock.monotonicNow() < until) clock.waitForKeyOrDeadline(until);
  keyboard.discardTypeAhead();
  dropRequests();
  if (keyboard.hasKeyboard()) {
    // A signal key (the interrupt key, say) answers the prompt as well as any other.
    if (waitForKeyPress(0)) keyboard.readKey();
    dropRequests();
  }
  writeOut("\r\n");
}

// Hands back what start-up took over: the keyboard watch, then the process's signals,
// every signal held from now on, so that none changes how the process ends.
void giveBackEverything() {
  detail::TakenOver& takenOver = detail::takenOver();
  platform::processSignals().holdSignalsUntilExit();
  if (takenOver.keyboardWatchInPlace) {
    platform::requests().removeKeyboardWatch();
    takenOver.keyboardWatchInPlace = false;
  }
  if (takenOver.processSignalsTakenOver) {
    platform::processSignals().giveBackProcessSignals();
    takenOver.processSignalsTakenOver = false;
  }
}

// What ended the program, for the line that says what a file being rewritten holds: the
// error's file, where it concerns one, and its text.
std::string causeOf(const RunError& error) {
  return error.fileName().empty() ? error.text() : error.fileName() + ": " + error.text();
}

// Ends the process the way `end` ends it: by SIGINT after the break, by `signal` for an
// end asked for from outside, else with `status`.
[[noreturn]] void exitAs(End end, int status, int signal) {
  if (end == End::breakKey) platform::process().exitByInterrupt();
  if (end == End::endRequest) platform::process().exitBySignal(signal);
  platform::process().exitProcess(status);
  // No end comes back; a layer that did would leave nothing sound to go on with.
  std::abort();
}

// Puts `text` after the first `used` bytes of the emergency line, as far as it has room.
void appendToEmergencyLine(std::size_t& used, std::string_view text) noexcept {
  const std::size_t room = emergencyLineSize - used;
  const std::size_t size = std::min(room, text.size());
  std::copy_n(text.data(), size, emergencyLine + used);
  used += size;
}

// The end steps for an end that met an exception nobody expects (a lack of memory, say),
// without allocating: the files closed, the list put back where it is still guarded, the
// screen and the modes given back, and one line from words made beforehand, "vorak:
// `cause`" with what the list holds. Whatever fails on the way is passed over.
void emergencySteps(std::string_view cause) noexcept {
  ending = true;
  // Each failing pass closes at least the channel that failed.
  for (int pass = 1; pass <= endPassLimit && openChannelCount() > 0; ++pass) {
    try {
      closeAllFiles();
    } catch (...) {
    }
  }
  putBackRewrite();
  removeRewriteMarkWhereWhole();
  try {
    releaseCheckedFiles();
  } catch (...) {
  }
  try {
    if (detail::takenOver().consoleStarted) {
      if (consoleUsed()) {
        restoreConsole();
      } else {
        platform::terminal().giveBackTerminalModes();
      }
    }
  } catch (...) {
  }
  std::size_t used = 0;
  appendToEmergencyLine(used, "vorak: ");
  appendToEmergencyLine(used, cause);
  if (const std::string_view holds = putBackWordsQuoted(); !holds.empty()) {
    appendToEmergencyLine(used, " (");
    appendToEmergencyLine(used, holds);
    appendToEmergencyLine(used, ")");
  }
  appendToEmergencyLine(used, "\n");
  // Below the screen with the lines that wait, as every end writes them; where even that
  // needs memory that is not there, as they stand.
  std::string& lines = waitingErrorLines();
  const std::size_t waiting = lines.size();
  try {
    lines.append(emergencyLine, used);
    writeErrorBelowScreen(lines);
  } catch (...) {
    try {
      auto& streams = platform::standardStreams();
      streams.writeStandardError(std::string_view(lines).substr(0, waiting));
      streams.writeStandardError(std::string_view(emergencyLine, used));
    } catch (...) {
    }
  }
  lines.clear();
  try {
    giveBackEverything();
  } catch (...) {
  }
}

// The end of `end` (by `signal`, for one asked for from outside) after an exception that
// nobody expects: the emergency steps, then status 7 for a lack of memory and 51 (an
// internal error) for anything else, or the end by the signal that `end` ends by.
[[noreturn]] void endInEmergency(End end, int signal, bool outOfMemory) {
  emergencySteps(outOfMemory ? errorText(7) : errorText(51));
  exitAs(end, outOfMemory ? 7 : 51, signal);
}

// The end steps, then the end of the process. An error raised by a step is reported as
// an abnormal end, and the steps run again from the first. `cause` is what ended the
// program, for the line that says what a file being rewritten holds, and `causeDetail`
// what the error that ended it says of why (a close that failed: the system's reason).
[[noreturn]] void runEndSteps(End end, int status, std::string cause, int signal = 0,
                              std::string causeDetail = {}) {
  bool untouchedSaid = false;
  for (int pass = 1;; ++pass) {
    const bool closeFiles = pass <= endPassLimit;
    try {
      ending = true;
      if (closeFiles) closeAllFiles();
      // A list left half rewritten would be lost by the next run: its old bytes go back
      // before anything waits, so that it is whole while the prompt waits, and the caller
      // is told what it holds.
      if (const std::string_view holds = putBackRewrite(); !holds.empty()) {
        reportToStandardError("vorak: " + cause + " (" +
                              (causeDetail.empty() ? "" : causeDetail + "; ") + std::string(holds) +
                              ")");
      } else if ((end == End::endRequest || end == End::breakKey) && !untouchedSaid &&
                 !listRewriteBegun()) {
        // Before the rewrite, the break and a request to end say so too, and that the list
        // is as it was (once its name is known).
        untouchedSaid = true;
        const std::string_view untouched = untouchedListWords();
        reportToStandardError("vorak: " + cause +
                              (untouched.empty() ? "" : " (" + std::string(untouched) + ")"));
      }
      removeRewriteMarkWhereWhole();
      releaseCheckedFiles();
      const detail::TakenOver& takenOver = detail::takenOver();
      if ((end == End::abnormal || end == End::breakKey) && takenOver.inputWasConsole &&
          takenOver.outputWasConsole) {
        prompt();
      }
      if (takenOver.consoleStarted) {
        // The screen is given back only where it was used; the user's terminal modes
        // come back at every end.
        if (consoleUsed()) {
          restoreConsole();
        } else {
          platform::terminal().giveBackTerminalModes();
        }
      }
      if (!waitingErrorLines().empty()) {
        const std::string lines = std::move(waitingErrorLines());
        waitingErrorLines().clear();
        writeErrorBelowScreen(lines);
      }
      giveBackEverything();
      break;
    } catch (const RunError& error) {
      if (!closeFiles) {
        giveBackEverything();
        break;
      }
      try {
        writeReport(error);
        cause = causeOf(error);
        causeDetail = error.detail();
      } catch (const std::bad_alloc&) {
        endInEmergency(end, signal, true);
      }
      end = End::abnormal;
      status = statusOf(error);
    } catch (const std::bad_alloc&) {
      endInEmergency(end, signal, true);
    } catch (...) {
      endInEmergency(end, signal, false);
    }
  }
  exitAs(end, status, signal);
}

// Makes the words of an end with `make`; where that fails (no memory for them, say), the
// end goes on in the emergency way, without them.
template <typename Make>
std::string wordsOf(End end, int signal, Make make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    endInEmergency(end, signal, true);
  } catch (...) {
    endInEmergency(end, signal, false);
  }
}

// Every end begins here: nothing is trapped from now on, and no write to standard output
// or error waits long on a reader that stopped reading.
void beginEnd() {
  ending = true;
  platform::standardStreams().startEnding();
}

}  // namespace

void endProgram(int status) {
  beginEnd();
  runEndSteps(End::normal, status, "ended");
}

void abnormalEnd(const RunError& error) {
  beginEnd();
  std::string cause = wordsOf(End::abnormal, 0, [&] {
    writeReport(error);
    return causeOf(error);
  });
  std::string causeDetail = wordsOf(End::abnormal, 0, [&] { return error.detail(); });
  runEndSteps(End::abnormal, statusOf(error), std::move(cause), 0, std::move(causeDetail));
}

void systemErrorEnd(const RunError& error) {
  beginEnd();
  std::string cause = wordsOf(End::systemError, 0, [&] {
    std::string text = "\r\n";
    text += error.text();
    text += "\r\n";
    writeOut(text);
    return error.text();
  });
  runEndSteps(End::systemError, 1, std::move(cause));
}

void breakEnd() {
  beginEnd();
  std::string cause = wordsOf(End::breakKey, 0, [] {
    platform::keyboard().discardTypeAhead();
    // On a serial line the frames it still holds would keep the text back.
    if (detail::takenOver().consoleStarted) dropQueuedScreenOutput();
    writeOut("*Break*");
    return std::string("interrupted by the break key");
  });
  runEndSteps(End::breakKey, 0, std::move(cause));
}

void endRequestEnd(int signal) {
  beginEnd();
  std::string cause =
      wordsOf(End::endRequest, signal, [&] { return "ended by " + platform::signalName(signal); });
  runEndSteps(End::endRequest, 0, std::move(cause), signal);
}

void unexpectedEnd(bool outOfMemory) {
  beginEnd();
  endInEmergency(End::abnormal, 0, outOfMemory);
}

bool endUnderWay() { return ending; }

void resetProgramEndForTesting() {
  waitingErrorLines().clear();
  detail::takenOver() = {};
  ending = false;
  resetRewriteGuardForTesting();
}

}  // namespace vorak::services
