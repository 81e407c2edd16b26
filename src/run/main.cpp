// VORAK: prunes the home BBS list of REVODER to its "*" lines, after a backup copy.
#include <string_view>

#include "platform/os.h"
#include "run/run_sequence.h"
#include "services/program_end.h"

namespace {

constexpr std::string_view usage =
    "Usage: vorak\n"
    "Run in REVODER's directory: reads REVODER.CFG, copies the home BBS list\n"
    "(HOMEBBS.ULS) to HOMEBBS.BAK, shows a notice for 8 seconds (a key cuts it short),\n"
    "then rewrites the list so that only the lines beginning with \"*\" stay.\n"
    "Options (a call with any argument touches no file):\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n";

// Writes an option's text to standard output: status 0, or 1 when it cannot be written.
int writeOptionText(std::string_view text) {
  auto& system = vorak::platform::os();
  if (system.writeStandardOutput(text)) return 0;
  system.writeStandardError("vorak: write error on standard output\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A call with arguments is no run: it touches no file and runs no command.
  if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argc == 2 && (argument == "--help" || argument == "-h")) {
      return writeOptionText(usage);
    }
    if (argc == 2 && argument == "--version") {
      return writeOptionText("vorak " VORAK_VERSION "\n");
    }
    vorak::platform::os().writeStandardError(usage);
    return 2;
  }
  vorak::startUp();
  vorak::runSequence();
}
