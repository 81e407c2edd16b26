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

bool PosixOs::standardInputIsConsole() { notBuilt("standardInputIsConsole"); }
bool PosixOs::standardOutputIsConsole() { notBuilt("standardOutputIsConsole"); }
bool PosixOs::writeStandardOutput(std::string_view) { notBuilt("writeStandardOutput"); }
bool PosixOs::writeStandardError(std::string_view) { notBuilt("writeStandardError"); }
SystemVersion PosixOs::systemVersion() { notBuilt("systemVersion"); }
void PosixOs::exitProcess(int) { notBuilt("exitProcess"); }
void PosixOs::exitByInterrupt() { notBuilt("exitByInterrupt"); }

}  // namespace vorak::platform
