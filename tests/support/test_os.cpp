/*
 * Captures output in strings and turns each way of ending the process into a thrown ProcessEnded.
 */
#include "support/test_os.h"

namespace vorak::testing {

bool TestOs::writeStandardOutput(std::string_view bytes) {
  standardOutput.append(bytes);
  return true;
}

bool TestOs::writeStandardError(std::string_view bytes) {
  standardError.append(bytes);
  return true;
}

std::vector<std::string> TestOs::environment() {
  return ownEnvironment ? environmentStrings : PosixOs::environment();
}

// Throwing keeps the [[noreturn]] promise: control leaves without returning to the caller, and the
// test process lives on.
void TestOs::exitProcess(int status) { throw ProcessEnded{status, false}; }

void TestOs::exitByInterrupt() { throw ProcessEnded{0, true}; }

void TestOs::exitBySignal(int signal) { throw ProcessEnded{0, false, signal}; }

}  // namespace vorak::testing
