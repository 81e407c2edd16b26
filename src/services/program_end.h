// Every way the program ends. Each end runs the same end steps: nothing trapped from
// here on, all files closed, the list being rewritten put back, the prompt where the end
// has one and both standard streams were the console, the screen given back, and
// everything that start-up took over handed back. Only then does the process end, with
// a status that says how it ended.
#pragma once

#include <string_view>

#include "services/run_error.h"

namespace vorak::services {

// Module name shown in the abnormal end report.
inline constexpr std::string_view moduleName = "VORAK   ";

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

// Whether an end has begun: nothing is trapped from then on.
bool endUnderWay();

// Forgets what start-up found and took over, and every end's state, as before start-up;
// for tests.
void resetProgramEndForTesting();

}  // namespace vorak::services
