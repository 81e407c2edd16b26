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

// The end for an exception that no step expects (std::bad_alloc included), from a place
// that could not make its words: the end steps without allocating (a list being
// rewritten put back, one line from words made beforehand that says what it holds),
// then status 7 for a lack of memory (`outOfMemory`) or 51.
[[noreturn]] void unexpectedEnd(bool outOfMemory);

// The list being rewritten is complete: no end puts it back.
void rewriteComplete();

// Puts the list being rewritten back now (once; guardListRewrite, backup_files.h) and
// gives the words that say what it holds: that it is unchanged, or, when putting it back
// failed, that it is incomplete and where the whole lies. Empty when no list is guarded.
// Allocates nothing: the words were made when the guard was set.
std::string_view putBackRewrite();

// Writes one line to standard error, quoted by quoteControlBytes, so that bytes from
// outside cannot drive the terminal. Once the screen is in use the line waits for the
// end, and stands below the screen.
void reportToStandardError(std::string_view line);

// `text` as valid UTF-8 with no control in it: each C0 control, DEL, C1 control and byte
// outside valid UTF-8 written as "\" and three octal digits (text/quoting.h); where the
// locale's codeset is not UTF-8, every byte from 80h up as well.
std::string quoteControlBytes(std::string_view text);

// Forgets what start-up found and took over, as before start-up; for tests.
void resetProgramEndForTesting();

}  // namespace vorak
