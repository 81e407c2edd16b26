// Placeholder until this service is built.
#include <cstdio>
#include <cstdlib>

#include "services/text_files.h"

namespace vorak {
namespace {
[[noreturn]] void notBuilt(const char* what) {
  std::fprintf(stderr, "vorak: %s is not built yet\n", what);
  std::abort();
}
}  // namespace

void openFile(std::string_view, int, std::string_view) { notBuilt("openFile"); }
int atEndOfFile(int) { notBuilt("atEndOfFile"); }
void readItem(int, std::string&) { notBuilt("readItem"); }
void readLine(int, std::string&) { notBuilt("readLine"); }
void writeLine(int, std::string_view) { notBuilt("writeLine"); }
void closeAllFiles() { notBuilt("closeAllFiles"); }
int openChannelCount() { notBuilt("openChannelCount"); }

}  // namespace vorak
