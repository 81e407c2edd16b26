// Placeholder until this service is built.
#include <cstdio>
#include <cstdlib>

#include "services/command_call.h"

namespace vorak {
namespace {
[[noreturn]] void notBuilt(const char* what) {
  std::fprintf(stderr, "vorak: %s is not built yet\n", what);
  std::abort();
}
}  // namespace

void runCommand(std::string_view) { notBuilt("runCommand"); }

}  // namespace vorak
