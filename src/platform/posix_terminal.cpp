// Placeholder until this group of system calls is built.
#include <cstdlib>
#include <cstdio>

#include "platform/posix_os.h"

namespace vorak::platform {
namespace {
[[noreturn]] void notBuilt(const char* what) {
  std::fprintf(stderr, "vorak: %s is not built yet\n", what);
  std::abort();
}
}  // namespace

bool PosixOs::openTerminal() { notBuilt("openTerminal"); }
bool PosixOs::hasTerminal() { notBuilt("hasTerminal"); }
void PosixOs::writeTerminal(std::string_view) { notBuilt("writeTerminal"); }
void PosixOs::takeTerminalModes() { notBuilt("takeTerminalModes"); }
void PosixOs::giveBackTerminalModes() { notBuilt("giveBackTerminalModes"); }
std::size_t PosixOs::queuedKeyBytes() { notBuilt("queuedKeyBytes"); }
void PosixOs::discardTypeAhead() { notBuilt("discardTypeAhead"); }
int PosixOs::readKey() { notBuilt("readKey"); }
void PosixOs::writePrinter(char) { notBuilt("writePrinter"); }
void PosixOs::beep() { notBuilt("beep"); }
Nanos PosixOs::monotonicNow() { notBuilt("monotonicNow"); }
void PosixOs::waitForKeyOrDeadline(Nanos) { notBuilt("waitForKeyOrDeadline"); }

}  // namespace vorak::platform
