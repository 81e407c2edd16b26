// The requests that the statement check takes.
#include "services/statement_check.h"

#include "platform/keyboard.h"
#include "platform/requests.h"
#include "services/console.h"
#include "services/program_end.h"

namespace vorak::services {
namespace {

// The halt: before the next statement, wait for a further key and swallow it, leaving
// the keys typed before it queued. A break noted meanwhile also lets go, and takes
// effect at once; a further halt key is the key that lets go. Without a keyboard nobody
// could let go, so there is no halt.
void haltUntilKey() {
  auto& keyboard = platform::keyboard();
  if (!keyboard.hasKeyboard()) return;
  syncConsole();
  const std::size_t queuedBefore = keyboard.queuedKeyBytes();
  if (waitForKeyPress(queuedBefore)) keyboard.swallowReleasingKey(queuedBefore);
  platform::requests().takeHaltRequest();
}

}  // namespace

void statementCheck() {
  if (platform::requestMayBePending()) takePendingRequests();
}

// Out of line and apart from the common path, so that the statement check stays one
// look at a flag and a jump wherever it is put in line.
[[gnu::noinline, gnu::cold]] void takePendingRequests() {
  auto& requests = platform::requests();
  if (!requests.requestPending()) return;
  for (;;) {
    if (const int signal = requests.takeEndRequest()) endRequestEnd(signal);
    if (requests.takeBreakRequest()) breakEnd();
    if (requests.takeEchoRequest()) {
      setPrinterEcho(!printerEcho());
      continue;
    }
    if (requests.takeHaltRequest()) {
      haltUntilKey();
      continue;
    }
    return;
  }
}

}  // namespace vorak::services
