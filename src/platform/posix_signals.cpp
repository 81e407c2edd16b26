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

void PosixOs::installKeyboardWatch() { notBuilt("installKeyboardWatch"); }
void PosixOs::removeKeyboardWatch() { notBuilt("removeKeyboardWatch"); }
bool PosixOs::requestPending() { notBuilt("requestPending"); }
bool PosixOs::takeBreakRequest() { notBuilt("takeBreakRequest"); }
bool PosixOs::takeHaltRequest() { notBuilt("takeHaltRequest"); }
bool PosixOs::takeEchoRequest() { notBuilt("takeEchoRequest"); }
bool PosixOs::breakPending() { notBuilt("breakPending"); }

}  // namespace vorak::platform
