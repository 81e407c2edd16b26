// Placeholder until this service is built.
#include <cstdio>
#include <cstdlib>

#include "services/console.h"

namespace vorak {
namespace {
[[noreturn]] void notBuilt(const char* what) {
  std::fprintf(stderr, "vorak: %s is not built yet\n", what);
  std::abort();
}
}  // namespace

void startConsole() { notBuilt("startConsole"); }
void setOutputRedirected(bool) { notBuilt("setOutputRedirected"); }
bool outputRedirected() { notBuilt("outputRedirected"); }
void clearScreen() { notBuilt("clearScreen"); }
void setColors(std::optional<int>, std::optional<int>, std::optional<int>) { notBuilt("setColors"); }
void moveCursor(std::optional<int>, std::optional<int>) { notBuilt("moveCursor"); }
void printLine(std::string_view) { notBuilt("printLine"); }
void pauseSeconds(std::int32_t) { notBuilt("pauseSeconds"); }
void releaseConsole() { notBuilt("releaseConsole"); }
void reclaimConsole() { notBuilt("reclaimConsole"); }
void teletypeOutput(std::string_view) { notBuilt("teletypeOutput"); }
void restoreConsole() { notBuilt("restoreConsole"); }
void syncConsole() { notBuilt("syncConsole"); }
void writeThroughSystem(std::string_view, bool) { notBuilt("writeThroughSystem"); }
void setPrinterEcho(bool) { notBuilt("setPrinterEcho"); }
bool printerEcho() { notBuilt("printerEcho"); }
bool consoleUsed() { notBuilt("consoleUsed"); }

}  // namespace vorak
