// The one error trap: the handler the run arms, and where a raised error is taken.
#pragma once

#include "services/run_error.h"

namespace vorak::services {

// The handler that the trap passes a trapped error to; it does not return.
using TrapHandler = void (*)(const RunError& error);

// Makes `handler` the trap's handler; arming again with the same handler changes nothing.
void armErrorTrap(TrapHandler handler);

// Whether the trap's handler (or an end of the program) has been entered: nothing is
// trapped from then on.
bool handlerActive();

// Takes a raised error where the run caught it: runs the trap's handler when the error
// is trapped, and otherwise ends the program (abnormal end or system error end).
[[noreturn]] void takeRaisedError(const RunError& error);

// Puts the trap back as it is at start (no handler, not active); for tests.
void resetErrorTrapForTesting();

}  // namespace vorak::services
