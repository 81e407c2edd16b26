/*
 * Gives the fakes their behaviour: some calls record into public fields that a test reads, some
 * answer from fields that it sets, and some pass through to the real system. Calls that would end
 * the process throw instead, so control unwinds back to the test.
 */
#include "support/test_os.h"

#include <algorithm>

namespace vorak::testing {

bool CapturedStreams::writeStandardOutput(std::string_view bytes) {
  // Counted before the refusal, so failed writes are included in the number.
  ++outputWrites;
  if (outputFails) return false;
  standardOutput.append(bytes);
  return true;
}

bool CapturedStreams::writeStandardError(std::string_view bytes) {
  standardError.append(bytes);
  return true;
}

platform::Status CapturedStreams::answerOnStandardOutput(std::string_view text) {
  standardOutput.append(text);
  return platform::Status::ok;
}

std::vector<std::string> TestProcess::environment() {
  return ownEnvironment ? environmentStrings : platform::systemProcess().environment();
}

std::string TestProcess::executableDirectory() {
  return executableDirectoryAnswer ? *executableDirectoryAnswer
                                   : platform::systemProcess().executableDirectory();
}

platform::SystemVersion TestProcess::systemVersion() {
  return version ? *version : platform::systemProcess().systemVersion();
}

platform::SpawnOutcome TestProcess::runProgram(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::function<void(std::string_view)>& output) {
  return platform::systemProcess().runProgram(program, arguments, output);
}

// Throwing keeps the promise not to return, and the caller's destructors still run on the way out.
void TestProcess::exitProcess(int status) { throw ProcessEnded{status, false}; }

void TestProcess::exitByInterrupt() { throw ProcessEnded{0, true}; }

void TestProcess::exitBySignal(int signal) { throw ProcessEnded{0, false, signal}; }

bool FakeTerminal::writeTerminal(std::string_view bytes) {
  // Tested ahead of the terminal check, so a bell is counted even when there is no terminal.
  if (bytes == "\a") {
    ++beeps;
    return true;
  }
  if (!terminal) return true;
  terminalBytes.append(bytes);
  ++terminalWrites;
  if (lineBytesPerSecond > 0) {
    const platform::Nanos now = clockNow != nullptr ? *clockNow : 0;
    // New bytes queue behind those still being sent, or start now if the line is idle. At 960
    // bytes a second, 96 bytes add 100,000,000 ns, a tenth of a second.
    lineBusyUntil = std::max(lineBusyUntil, now) +
                    static_cast<platform::Nanos>(bytes.size()) * 1'000'000'000 / lineBytesPerSecond;
  }
  return true;
}

void FakeTerminal::takeOverTerminalModes() {
  // A background process takes nothing, and the attempt is not counted.
  if (!foreground) return;
  modesTakenOver = terminal;
  ++modesTaken;
}

void FakeTerminal::giveBackTerminalModes() {
  if (foreground) modesTakenOver = false;
}

bool FakeTerminal::terminalSize(int& rows, int& columns) {
  if (!terminal) return false;
  rows = terminalRows;
  columns = terminalColumns;
  return true;
}

platform::TerminalEvents FakeTerminal::takeTerminalEvents() {
  const platform::TerminalEvents taken = events;
  // Cleared on reading, so the same events are not handed out twice.
  events = {};
  return taken;
}

bool FakeRequests::requestPending() {
  return breakRequested || haltRequested || echoRequested || endRequested != 0;
}

int FakeRequests::takeEndRequest() {
  const int signal = endRequested;
  endRequested = 0;
  return signal;
}

bool FakeRequests::take(bool& flag) {
  const bool was = flag;
  flag = false;
  return was;
}

bool XtermKind::glyphInLocale(std::string_view utf8, std::string& converted) {
  return platform::systemTerminalKind().glyphInLocale(utf8, converted);
}

}  // namespace vorak::testing
