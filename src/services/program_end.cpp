// Start-up, the check before every statement, and every way the program ends.
//
// Every end (the normal one, the abnormal one with its report, the break and the system
// error) runs the same end steps: nothing trapped from here on, all files closed, the
// prompt where the end has one and both standard streams were the console, the screen
// given back, and everything that start-up took over handed back. Only then does the
// process end, with a status that says how it ended.
#include "services/program_end.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/os.h"
#include "services/console.h"
#include "services/text_files.h"

namespace vorak {
namespace {

// The five ends; each runs the end steps, and two of them show the prompt.
enum class End { normal, abnormal, breakKey, systemError, endRequest };

// What start-up found and took over, so that each end gives back exactly that.
bool consoleStarted = false;
bool inputWasConsole = false;
bool outputWasConsole = false;
bool keyboardWatchInPlace = false;
bool processSignalsTakenOver = false;

// The standard error lines that wait for the end, so that they stand below the screen
// instead of among its rows.
std::string pendingErrorLines;
// The file being rewritten, and where its old bytes are, while an end must put it back.
struct GuardedRewrite {
  bool guarded = false;
  std::string name;  // as the program named it
  std::string path;
  std::string oldBytesName;
  std::string oldBytesPath;
  bool existed = false;
};
GuardedRewrite rewrite;

// The lowest versions the program runs on at all, and without a refusal (DOS numbering).
constexpr int firstMajorVersion = 2;
constexpr platform::SystemVersion requiredVersion{2, 10};

// The short pause before the prompt empties the type-ahead, so that keys already on
// their way when the program ended do not answer it.
constexpr platform::Nanos promptPause = 200'000'000;

// How long one wait for a key lasts before the halt or the prompt looks again.
constexpr platform::Nanos keyWaitSlice = 1'000'000'000;

// Each failed pass of the end steps has closed at least the channel that failed, so
// there can be no more failing passes than channels; after that many the files are
// left as they are and the rest of the steps still run.
constexpr int endPassLimit = 256;

// Writes to standard output through the system: through the console once it has the
// screen (so the view and the print position follow), straight to the stream before.
void writeOut(std::string_view bytes) {
  if (consoleStarted) {
    writeThroughSystem(bytes);
  } else {
    platform::os().writeStandardOutput(bytes);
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
void dropRequests(platform::Os& system) {
  system.takeBreakRequest();
  system.takeHaltRequest();
  system.takeEchoRequest();
}

// Waits until a key byte beyond `queuedBefore` is queued or a signal key is noted;
// true when it was a byte.
bool waitForKeyPress(platform::Os& system, std::size_t queuedBefore) {
  for (;;) {
    if (system.queuedKeyBytes() > queuedBefore) return true;
    if (system.requestPending()) return false;
    system.waitForKeyOrDeadline(system.monotonicNow() + keyWaitSlice);
  }
}

// The halt: before the next statement, wait for a further key and swallow it, leaving
// the keys typed before it queued. A break noted meanwhile also lets go, and takes
// effect at once; a further halt key is the key that lets go. Without a keyboard nobody
// could let go, so there is no halt.
void haltUntilKey(platform::Os& system) {
  if (!system.hasTerminal()) return;
  syncConsole();
  const std::size_t queuedBefore = system.queuedKeyBytes();
  if (waitForKeyPress(system, queuedBefore)) system.swallowReleasingKey(queuedBefore);
  system.takeHaltRequest();
}

// The prompt of the abnormal end and the break end: a line end and the text, the short
// pause, the type-ahead emptied, one key read without echo, a line end.
void prompt() {
  auto& system = platform::os();
  writeOut("\r\nHit any key to return to system");
  const platform::Nanos until = system.monotonicNow() + promptPause;
  while (system.monotonicNow() < until) system.waitForKeyOrDeadline(until);
  system.discardTypeAhead();
  dropRequests(system);
  if (system.hasTerminal()) {
    // A signal key (the interrupt key, say) answers the prompt as well as any other.
    if (waitForKeyPress(system, 0)) system.readKey();
    dropRequests(system);
  }
  writeOut("\r\n");
}

// Hands back what start-up took over: the keyboard watch, then the process's signals.
void giveBackEverything() {
  auto& system = platform::os();
  if (keyboardWatchInPlace) {
    system.removeKeyboardWatch();
    keyboardWatchInPlace = false;
  }
  if (processSignalsTakenOver) {
    system.giveBackProcessSignals();
    processSignalsTakenOver = false;
  }
}

// What ended the program, for the line that says what a file being rewritten holds: the
// error's file, where it concerns one, and its text.
std::string causeOf(const RunError& error) {
  return error.fileName().empty() ? error.text() : error.fileName() + ": " + error.text();
}

// The names of the signals that end a program from outside, for the line that says so.
std::string signalName(int signal) {
  static constexpr struct {
    int number;
    std::string_view name;
  } names[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},       {SIGUSR1, "SIGUSR1"},
               {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"},
               {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},     {SIGIO, "SIGIO"},
#if VORAK_HAVE_SIGSTKFLT
               {SIGSTKFLT, "SIGSTKFLT"},
#endif
#if VORAK_HAVE_SIGPWR
               {SIGPWR, "SIGPWR"},
#endif
  };
  for (const auto& entry : names) {
    if (entry.number == signal) return std::string(entry.name);
  }
  return "signal " + std::to_string(signal);
}

// The end steps, then the end of the process. An error raised by a step is reported as
// an abnormal end, and the steps run again from the first. `cause` is what ended the
// program, for the line that says what a file being rewritten holds.
[[noreturn]] void runEndSteps(End end, int status, std::string cause, int signal = 0) {
  for (int pass = 1;; ++pass) {
    const bool closeFiles = pass <= endPassLimit;
    try {
      setHandlerActive();
      if (closeFiles) closeAllFiles();
      if ((end == End::abnormal || end == End::breakKey) && inputWasConsole && outputWasConsole) {
        prompt();
      }
      // A file left half rewritten would be lost by the next run: its old bytes go back,
      // and the caller is told what it holds.
      if (const std::string holds = putBackRewrite(); !holds.empty()) {
        reportToStandardError("vorak: " + cause + " (" + holds + ")");
      }
      if (consoleStarted) {
        // The screen is given back only where it was used; the user's terminal modes
        // come back at every end.
        if (consoleUsed()) {
          restoreConsole();
        } else {
          platform::os().giveBackTerminalModes();
        }
      }
      if (!pendingErrorLines.empty()) {
        const std::string lines = std::move(pendingErrorLines);
        pendingErrorLines.clear();
        writeErrorBelowScreen(lines);
      }
      giveBackEverything();
      break;
    } catch (const RunError& error) {
      if (!closeFiles) {
        giveBackEverything();
        break;
      }
      writeReport(error);
      end = End::abnormal;
      status = statusOf(error);
      cause = causeOf(error);
    }
  }
  if (end == End::breakKey) platform::os().exitByInterrupt();
  if (end == End::endRequest) platform::os().exitBySignal(signal);
  platform::os().exitProcess(status);
  // Neither end comes back; a layer that did would leave nothing sound to go on with.
  std::abort();
}

// Writes a non-empty NO87 value, without its leading blanks, and a line end.
void showNo87(platform::Os& system) {
  constexpr std::string_view name = "NO87=";
  for (const auto& entry : system.environment()) {
    if (entry.compare(0, name.size(), name) != 0) continue;
    std::string_view value(entry);
    value.remove_prefix(name.size());
    if (value.empty()) return;
    const auto first = value.find_first_not_of(' ');
    value.remove_prefix(first == std::string_view::npos ? value.size() : first);
    std::string line(value);
    line += "\r\n";
    system.writeStandardOutput(line);
    return;
  }
}

}  // namespace

void noteStartName(const char* name) { platform::noteStartName(name != nullptr ? name : ""); }

void startUp() {
  auto& system = platform::os();
  // Before anything is opened: a closed standard stream would hand its number to the
  // first file, and what is written there would go into that file.
  system.openClosedStandardStreams();
  const platform::SystemVersion version = system.systemVersion();
  // A system too old to be asked anything more: the program ends at once, without a word.
  if (version.major < firstMajorVersion) system.exitProcess(1);
  system.takeOverProcessSignals();
  processSignalsTakenOver = true;
  showNo87(system);
  if (version.major < requiredVersion.major ||
      (version.major == requiredVersion.major && version.minor < requiredVersion.minor)) {
    systemErrorEnd(RunError(ErrorKind::system, "Requires DOS 2.10 or later"));
  }
  startConsole();
  consoleStarted = true;
  inputWasConsole = system.standardInputIsConsole();
  outputWasConsole = system.standardOutputIsConsole();
  setOutputRedirected(!outputWasConsole);
  system.installKeyboardWatch();
  keyboardWatchInPlace = true;
}

void statementCheck() {
  if (platform::requestMayBePending()) takePendingRequests();
}

bool writeToStandardOutput(std::string_view text, std::string& reason) {
  const platform::Status status = platform::os().answerOnStandardOutput(text);
  reason = status.reason();
  return status == platform::Status::ok;
}

void writeToStandardError(std::string_view text) { platform::os().writeStandardError(text); }

// Out of line and apart from the common path, so that the statement check stays one
// look at a flag and a jump wherever it is put in line.
[[gnu::noinline, gnu::cold]] void takePendingRequests() {
  auto& system = platform::os();
  if (!system.requestPending()) return;
  for (;;) {
    if (const int signal = system.takeEndRequest()) endRequestEnd(signal);
    if (system.takeBreakRequest()) breakEnd();
    if (system.takeEchoRequest()) {
      setPrinterEcho(!printerEcho());
      continue;
    }
    if (system.takeHaltRequest()) {
      haltUntilKey(system);
      continue;
    }
    return;
  }
}

void endProgram(int status) { runEndSteps(End::normal, status, "ended"); }

void abnormalEnd(const RunError& error) {
  writeReport(error);
  runEndSteps(End::abnormal, statusOf(error), causeOf(error));
}

void systemErrorEnd(const RunError& error) {
  std::string text = "\r\n";
  text += error.text();
  text += "\r\n";
  writeOut(text);
  runEndSteps(End::systemError, 1, error.text());
}

void breakEnd() {
  platform::os().discardTypeAhead();
  writeOut("*Break*");
  runEndSteps(End::breakKey, 0, "interrupted by the break key");
}

void endRequestEnd(int signal) {
  runEndSteps(End::endRequest, 0, "ended by " + signalName(signal), signal);
}

void guardRewrite(std::string name, std::string path, std::string oldBytesName,
                  std::string oldBytesPath, bool existed) {
  rewrite = {true, std::move(name), std::move(path), std::move(oldBytesName),
             std::move(oldBytesPath), existed};
}

void rewriteComplete() { rewrite.guarded = false; }

std::string putBackRewrite() {
  if (!rewrite.guarded) return {};
  rewrite.guarded = false;
  auto& system = platform::os();
  const platform::Status status = rewrite.existed
                                      ? system.copyFileOver(rewrite.oldBytesPath, rewrite.path)
                                      : system.removeFile(rewrite.path);
  if (status == platform::Status::ok ||
      (!rewrite.existed && status == platform::Status::fileNotFound)) {
    return rewrite.name + " is unchanged";
  }
  return rewrite.name + " is incomplete, " + rewrite.oldBytesName + " holds the whole list";
}

std::string quoteControlBytes(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      quoted += c;
      continue;
    }
    quoted += '\\';
    quoted += static_cast<char>('0' + (byte >> 6));
    quoted += static_cast<char>('0' + ((byte >> 3) & 7));
    quoted += static_cast<char>('0' + (byte & 7));
  }
  return quoted;
}

void reportToStandardError(std::string_view line) {
  std::string text = quoteControlBytes(line);
  text += '\n';
  if (consoleStarted && consoleUsed()) {
    pendingErrorLines += text;
  } else {
    platform::os().writeStandardError(text);
  }
}

void resetProgramEndForTesting() {
  pendingErrorLines.clear();
  consoleStarted = false;
  inputWasConsole = false;
  outputWasConsole = false;
  keyboardWatchInPlace = false;
  processSignalsTakenOver = false;
  rewrite = {};
}

}  // namespace vorak
