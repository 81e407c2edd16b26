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

std::vector<std::string> PosixOs::environment() { notBuilt("environment"); }
std::string PosixOs::executableDirectory() { notBuilt("executableDirectory"); }
SpawnOutcome PosixOs::runProgram(const std::string&, const std::vector<std::string>&, const std::function<void(std::string_view)>&) { notBuilt("runProgram"); }

}  // namespace vorak::platform
