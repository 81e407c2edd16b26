// Start-up, the check before every statement, and every way the program ends.
//
// Every end (the normal one, the abnormal one with its report, the break and the system
// error) runs the same end steps: nothing trapped from here on, all files closed, the
// prompt where the end has one and both standard streams were the console, the screen
// given back, and everything that start-up took over handed back. Only then does the
// process end, with a status that says how it ended.
#include "services/program_end.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/os.h"
#include "platform/signal_list.h"
#include "services/console.h"
#include "services/held_files.h"
#include "services/text_files.h"
#include "text/quoting.h"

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
// The locale's codeset is UTF-8; otherwise standard error gets every byte from 80h up
// quoted too, since a terminal of another codeset may take 80h-9Fh as controls.
bool errorCodesetUtf8 = true;

// The standard error lines that wait for the end, so that they stand below the screen
// instead of among its rows.
std::string pendingErrorLines;
// The list being rewritten, while an end must put it back, and what became of it.
enum class PutBack { none, guarded, unchanged, incomplete };
struct GuardedRewrite {
  PutBack state = PutBack::none;
  detail::RewriteToGuard files;
  // The words that say what the list holds, made when the guard is set, so that no end
  // needs memory to say it: as a line puts them, and as standard error shows them.
  std::string unchanged;         // "PI8ABC.ULS is unchanged"
  std::string incomplete;        // "PI8ABC.ULS is incomplete, PI8ABC.BAK holds the whole list"
  std::string quotedUnchanged;
  std::string quotedIncomplete;
};
GuardedRewrite rewrite;

// The mark of the rewrite (rewrite_mark.h), while it may be on disk: the paths are made
// when it is noted, so that no end needs memory to remove it.
struct MarkOnDisk {
  bool noted = false;
  std::string path;
  std::string directory;
};
MarkOnDisk markOnDisk;

// The block the list's old bytes go back through: part of the program from its start,
// so that putting the list back needs no memory.
constexpr std::size_t putBackBlockSize = std::size_t{1} << 20;
char putBackBlock[putBackBlockSize];

// The line of an end that met an exception nobody expects, made without memory.
constexpr std::size_t emergencyLineSize = 1024;
char emergencyLine[emergencyLineSize];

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

// Waits until a key byte beyond `queuedBefore` is queued, a signal key is noted or the
// terminal hangs up; true when it was a byte.
bool waitForKeyPress(platform::Os& system, std::size_t queuedBefore) {
  for (;;) {
    if (system.queuedKeyBytes() > queuedBefore) return true;
    if (system.requestPending() || system.terminalHungUp()) return false;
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

// Hands back what start-up took over: the keyboard watch, then the process's signals,
// every signal held from now on, so that none changes how the process ends.
void giveBackEverything() {
  auto& system = platform::os();
  system.holdSignalsUntilExit();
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

// Ends the process the way `end` ends it: by SIGINT after the break, by `signal` for an
// end asked for from outside, else with `status`.
[[noreturn]] void exitAs(End end, int status, int signal) {
  if (end == End::breakKey) platform::os().exitByInterrupt();
  if (end == End::endRequest) platform::os().exitBySignal(signal);
  platform::os().exitProcess(status);
  // No end comes back; a layer that did would leave nothing sound to go on with.
  std::abort();
}

// A descriptor of its own of the guarded list, for writing or for reading, where its name
// still leads to the checked list, or -1. A FUSE driver may keep a position and a map of
// the file's clusters of its own for each open file, and write where that position
// stands whatever offset it is asked for, or read clusters that a cut gave up (fusefat
// does): the rewrite's descriptor stands at the end of what it wrote, and the check's
// saw the list before its cut. Allocates nothing that it does not give back.
platform::FileHandle freshListDescriptor(const detail::RewriteToGuard& files, bool forWriting) noexcept {
  platform::FileHandle fresh = -1;
  try {
    auto& system = platform::os();
    const platform::Status opened = forWriting ? system.openForWriting(files.listPath, fresh)
                                               : system.openForReading(files.listPath, fresh);
    if (opened != platform::Status::ok) return -1;
    platform::FileIdentity there;
    platform::FileIdentity checked;
    if (system.handleIdentity(fresh, there) == platform::Status::ok &&
        system.handleIdentity(files.list, checked) == platform::Status::ok && there.sameFile(checked)) {
      return fresh;
    }
    system.closeFile(fresh);
  } catch (...) {
    if (fresh != -1) platform::os().closeFile(fresh);
  }
  return -1;
}

// Whether the list, read through `list` (a descriptor of the checked list), is `size`
// bytes that equal the backup's: the put-back is only taken as done where the list shows
// it, since a file system may answer writes and cuts that it did not make as it was asked.
bool listHoldsTheBackup(const detail::RewriteToGuard& files, platform::FileHandle list) {
  auto& system = platform::os();
  platform::FileIdentity read;
  if (list == -1 || system.handleIdentity(list, read) != platform::Status::ok || read.size != files.size) {
    return false;
  }
  constexpr std::size_t half = putBackBlockSize / 2;
  char* const fromBackup = putBackBlock;
  char* const fromList = putBackBlock + half;
  std::int64_t done = 0;
  while (done < files.size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(files.size - done, static_cast<std::int64_t>(half)));
    std::size_t gotBackup = 0;
    std::size_t gotList = 0;
    if (system.readFileAt(files.backup, done, fromBackup, want, gotBackup) != platform::Status::ok ||
        system.readFileAt(list, done, fromList, gotBackup, gotList) != platform::Status::ok ||
        gotBackup == 0 || gotList != gotBackup || std::memcmp(fromBackup, fromList, gotBackup) != 0) {
      return false;
    }
    done += static_cast<std::int64_t>(gotBackup);
  }
  return true;
}

// Writes the old bytes of the guarded list back over it from the checked backup through
// the descriptors the copy check holds (or one of the list's own, as the checked list),
// and cuts it where they end; a list that is new is removed again. True when the list,
// read back, is as it was. Allocates nothing; an exception from below (none is
// expected) is a failed put-back.
bool putListBack() noexcept {
  const detail::RewriteToGuard& files = rewrite.files;
  if (!files.existed) {
    try {
      return detail::removeIfStillNamed(files.listPath, files.made);
    } catch (...) {
      return false;
    }
  }
  const platform::FileHandle fresh = freshListDescriptor(files, true);
  const platform::FileHandle target = fresh != -1 ? fresh : files.list;
  bool done = false;
  try {
    auto& system = platform::os();
    std::int64_t written = 0;
    bool failed = false;
    while (!failed && written < files.size) {
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(files.size - written, static_cast<std::int64_t>(putBackBlockSize)));
      std::size_t got = 0;
      std::size_t stored = 0;
      failed = system.readFileAt(files.backup, written, putBackBlock, want, got) != platform::Status::ok ||
               got == 0 ||
               system.writeFileAt(target, written, putBackBlock, got, stored) != platform::Status::ok;
      written += static_cast<std::int64_t>(got);
    }
    done = !failed && system.cutFileAt(target, files.size) == platform::Status::ok &&
           system.syncFile(target) == platform::Status::ok;
  } catch (...) {
    done = false;
  }
  const platform::FileHandle check = done ? freshListDescriptor(files, false) : -1;
  try {
    done = done && listHoldsTheBackup(files, check != -1 ? check : files.listRead);
  } catch (...) {
    done = false;
  }
  for (const platform::FileHandle own : {fresh, check}) {
    if (own == -1) continue;
    try {
      platform::os().closeFile(own);
    } catch (...) {
    }
  }
  return done;
}

// Removes the mark of the rewrite once the list is whole: complete, put back, or never
// cut. The directory is synced before (a new list that the put-back removed is gone on
// the disk before its mark is) and after. A list whose put-back failed keeps its mark,
// so that the next run does not copy it over the backup. Allocates nothing.
void removeMarkOnceWhole() noexcept {
  if (!markOnDisk.noted || rewrite.state == PutBack::guarded || rewrite.state == PutBack::incomplete) {
    return;
  }
  markOnDisk.noted = false;
  try {
    auto& system = platform::os();
    if (rewrite.state == PutBack::unchanged &&
        system.syncDirectory(markOnDisk.directory) != platform::Status::ok) {
      return;
    }
    const platform::Status removed = system.removeFile(markOnDisk.path);
    if (removed == platform::Status::ok) system.syncDirectory(markOnDisk.directory);
  } catch (...) {
  }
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
  setHandlerActive();
  // Each failing pass closes at least the channel that failed.
  for (int pass = 1; pass <= endPassLimit && openChannelCount() > 0; ++pass) {
    try {
      closeAllFiles();
    } catch (...) {
    }
  }
  if (rewrite.state == PutBack::guarded) {
    rewrite.state = putListBack() ? PutBack::unchanged : PutBack::incomplete;
  }
  removeMarkOnceWhole();
  try {
    detail::releaseHeldFiles();
  } catch (...) {
  }
  try {
    if (consoleStarted) {
      if (consoleUsed()) {
        restoreConsole();
      } else {
        platform::os().giveBackTerminalModes();
      }
    }
  } catch (...) {
  }
  std::size_t used = 0;
  appendToEmergencyLine(used, "vorak: ");
  appendToEmergencyLine(used, cause);
  if (rewrite.state == PutBack::unchanged || rewrite.state == PutBack::incomplete) {
    appendToEmergencyLine(used, " (");
    appendToEmergencyLine(used, rewrite.state == PutBack::unchanged ? rewrite.quotedUnchanged
                                                                    : rewrite.quotedIncomplete);
    appendToEmergencyLine(used, ")");
  }
  appendToEmergencyLine(used, "\n");
  // Below the screen with the lines that wait, as every end writes them; where even that
  // needs memory that is not there, as they stand.
  const std::size_t waiting = pendingErrorLines.size();
  try {
    pendingErrorLines.append(emergencyLine, used);
    writeErrorBelowScreen(pendingErrorLines);
  } catch (...) {
    try {
      auto& system = platform::os();
      system.writeStandardError(std::string_view(pendingErrorLines).substr(0, waiting));
      system.writeStandardError(std::string_view(emergencyLine, used));
    } catch (...) {
    }
  }
  pendingErrorLines.clear();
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
  for (int pass = 1;; ++pass) {
    const bool closeFiles = pass <= endPassLimit;
    try {
      setHandlerActive();
      if (closeFiles) closeAllFiles();
      // A list left half rewritten would be lost by the next run: its old bytes go back
      // before anything waits, so that it is whole while the prompt waits, and the caller
      // is told what it holds.
      if (const std::string_view holds = putBackRewrite(); !holds.empty()) {
        reportToStandardError("vorak: " + cause + " (" + (causeDetail.empty() ? "" : causeDetail + "; ") +
                              std::string(holds) + ")");
      }
      removeMarkOnceWhole();
      detail::releaseHeldFiles();
      if ((end == End::abnormal || end == End::breakKey) && inputWasConsole && outputWasConsole) {
        prompt();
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

// Every end begins here: from now on no write to standard output or error waits long
// on a reader that stopped reading.
void beginEnd() { platform::os().startEnding(); }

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
  errorCodesetUtf8 = system.localeIsUtf8();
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
    platform::os().discardTypeAhead();
    // On a serial line the frames it still holds would keep the text back.
    if (consoleStarted) dropQueuedScreenOutput();
    writeOut("*Break*");
    return std::string("interrupted by the break key");
  });
  runEndSteps(End::breakKey, 0, std::move(cause));
}

void endRequestEnd(int signal) {
  beginEnd();
  std::string cause = wordsOf(End::endRequest, signal, [&] { return "ended by " + platform::signalName(signal); });
  runEndSteps(End::endRequest, 0, std::move(cause), signal);
}

void unexpectedEnd(bool outOfMemory) {
  beginEnd();
  endInEmergency(End::abnormal, 0, outOfMemory);
}

namespace detail {

void noteRewriteMark(std::string path, std::string directory) {
  markOnDisk.path = std::move(path);
  markOnDisk.directory = std::move(directory);
  markOnDisk.noted = true;
}

void guardRewrite(RewriteToGuard files) {
  GuardedRewrite guarded;
  guarded.unchanged = files.listName + " is unchanged";
  guarded.incomplete = files.listName + " is incomplete, " + files.backupName + " holds the whole list";
  guarded.quotedUnchanged = quoteControlBytes(guarded.unchanged);
  guarded.quotedIncomplete = quoteControlBytes(guarded.incomplete);
  guarded.files = std::move(files);
  guarded.state = PutBack::guarded;
  rewrite = std::move(guarded);
}

}  // namespace detail

void rewriteComplete() { rewrite.state = PutBack::none; }

std::string_view putBackRewrite() {
  if (rewrite.state != PutBack::guarded) return {};
  rewrite.state = putListBack() ? PutBack::unchanged : PutBack::incomplete;
  return rewrite.state == PutBack::unchanged ? rewrite.unchanged : rewrite.incomplete;
}

std::string quoteControlBytes(std::string_view text) {
  return quotedForTerminal(text, errorCodesetUtf8 ? HighBytes::utf8 : HighBytes::quoted);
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
  errorCodesetUtf8 = true;
  rewrite = {};
  markOnDisk = {};
}

}  // namespace vorak
