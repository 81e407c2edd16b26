// Start-up, the check before every statement, and every way the program ends.
#pragma once

#include <string>
#include <string_view>

#include "services/run_error.h"

namespace vorak {

// Module name shown in the abnormal end report.
inline constexpr std::string_view moduleName = "VORAK   ";

// Notes the name the program was started by (argv[0]), by which its executable, and so
// the interpreter beside it, is found where the system cannot say where it lives.
void noteStartName(const char* name);

// Tests the system and takes over what the run needs; runs before the first statement.
void startUp();

// Acts on the break, halt and printer echo requests that are pending.
void takePendingRequests();

// The check before every statement: acts on a pending break, halt or printer echo
// request; one look at a flag otherwise. It runs several times a line: the optimised
// builds with g++ put it in line across the layers at link time.
void statementCheck();

// For the answers to the command line, before start-up: `text` as it stands on standard
// output (false when it cannot be written, with the system's reason in `reason`) or
// standard error.
bool writeToStandardOutput(std::string_view text, std::string& reason);
void writeToStandardError(std::string_view text);

// The normal end: the end steps, then the process ends with `status` (0 unless the run
// reports a failure).
[[noreturn]] void endProgram(int status = 0);

// The end for a numbered or fatal error that is not trapped: report, end steps, prompt.
[[noreturn]] void abnormalEnd(const RunError& error);

// The end for a system error: its text, then the end steps without the prompt.
[[noreturn]] void systemErrorEnd(const RunError& error);

// The break end: "*Break*", the end steps with the prompt, then the end by SIGINT.
[[noreturn]] void breakEnd();

// The end asked for from outside by `signal`: the end steps without a word or a prompt,
// then the end by that signal.
[[noreturn]] void endRequestEnd(int signal);

// From now on every end but the one that completes the file the program named `name`
// (at `path`) puts it back: the bytes of `oldBytesName` (at `oldBytesPath`) are written
// over it, or, where it did not exist before (`existed` false), it is removed.
void guardRewrite(std::string name, std::string path, std::string oldBytesName,
                  std::string oldBytesPath, bool existed);

// The guarded file is complete: no end puts it back.
void rewriteComplete();

// Puts the guarded file back now (once) and gives the words that say what it holds:
// that it is unchanged, or, when putting it back failed, that it is incomplete and where
// the whole lies. Empty when no file is guarded. The file's channel must be closed.
std::string putBackRewrite();

// Writes one line to standard error, each control byte (below 20h, and 7Fh) quoted as a
// backslash and three octal digits, so that bytes from outside cannot drive the terminal.
// Once the screen is in use the line waits for the end, and stands below the screen.
void reportToStandardError(std::string_view line);

// `text` with each byte below 20h and 7Fh written as "\" and three octal digits.
std::string quoteControlBytes(std::string_view text);

// Forgets what start-up found and took over, as before start-up; for tests.
void resetProgramEndForTesting();

}  // namespace vorak
