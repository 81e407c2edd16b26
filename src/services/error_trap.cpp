// The error trap: the armed handler, and the choice between it and an end.
#include "services/error_trap.h"

#include <exception>
#include <new>

#include "services/program_end.h"

namespace vorak::services {
namespace {

// The armed handler (none at start) and whether it has been entered.
TrapHandler trapHandler = nullptr;
bool inHandler = false;

}  // namespace

void armErrorTrap(TrapHandler handler) { trapHandler = handler; }

bool handlerActive() { return inHandler || endUnderWay(); }

void takeRaisedError(const RunError& error) {
  if (error.kind() == ErrorKind::system) systemErrorEnd(error);
  if (error.kind() == ErrorKind::numbered && trapHandler != nullptr && !handlerActive()) {
    inHandler = true;
    try {
      trapHandler(error);
    } catch (const RunError& inner) {
      takeRaisedError(inner);
    } catch (const std::bad_alloc&) {
      // The handler is an end: one that cannot make its words still puts the list back.
      unexpectedEnd(true);
    } catch (const std::exception&) {
      unexpectedEnd(false);
    }
  }
  abnormalEnd(error);
}

void resetErrorTrapForTesting() {
  trapHandler = nullptr;
  inHandler = false;
}

}  // namespace vorak::services
