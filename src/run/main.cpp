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

}  // namespace

int main(int argc, char** argv) {
  auto& system = vorak::platform::os();
  if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argc == 2 && (argument == "--help" || argument == "-h")) {
      return system.writeStandardOutput(usage) ? 0 : 1;
    }
    if (argc == 2 && argument == "--version") {
      return system.writeStandardOutput("vorak " VORAK_VERSION "\n") ? 0 : 1;
    }
    system.writeStandardError(usage);
    return 2;
  }
  vorak::startUp();
  vorak::runSequence();
}
