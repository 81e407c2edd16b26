// Placeholder until this service is built.
#include <cstdio>
#include <cstdlib>

#include "services/file_names.h"

namespace vorak {
namespace {
[[noreturn]] void notBuilt(const char* what) {
  std::fprintf(stderr, "vorak: %s is not built yet\n", what);
  std::abort();
}
}  // namespace

std::string shapeFileName(std::string_view) { notBuilt("shapeFileName"); }

}  // namespace vorak
