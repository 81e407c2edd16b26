// Placeholder until this service is built.
#include <cstdio>
#include <cstdlib>

#include "services/program_end.h"

namespace vorak {
namespace {
[[noreturn]] void notBuilt(const char* what) {
  std::fprintf(stderr, "vorak: %s is not built yet\n", what);
  std::abort();
}
}  // namespace

void startUp() { notBuilt("startUp"); }
void statementCheck() {}
void endProgram(int) { notBuilt("endProgram"); }
void abnormalEnd(const RunError&) { notBuilt("abnormalEnd"); }
void systemErrorEnd(const RunError&) { notBuilt("systemErrorEnd"); }
void breakEnd() { notBuilt("breakEnd"); }
void reportToStandardError(std::string_view) { notBuilt("reportToStandardError"); }

}  // namespace vorak
