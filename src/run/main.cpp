// VORAK: prunes the home BBS list of REVODER to its "*" lines, after a backup copy.
#include <getopt.h>

#include <string>
#include <string_view>

#include "run/run_sequence.h"
#include "services/start_up.h"
#include "text/option_complaint.h"
#include "text/shown_argument.h"

namespace {

// Every line within 80 columns.
constexpr std::string_view usage =
    "Usage: vorak [OPTION]\n"
    "Prune REVODER's home BBS list to its starred lines, after a backup copy.\n"
    "\n"
    "Run with no arguments in REVODER's directory: reads REVODER.CFG, has the command\n"
    "interpreter copy the home BBS list (HOMEBBS.ULS) to HOMEBBS.BAK, shows a notice\n"
    "for 8 seconds (a key cuts it short), then rewrites the list so that only the\n"
    "lines beginning with \"*\" stay, and its last line once more.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "A call with any other argument touches no file and ends with status 2.\n"
    "The other exit statuses are in vorak(1).\n";

// The answer to --version, as the GNU Coding Standards lay it out: the program and its
// version, the copyright (from LICENSE, by the build) and the licence.
constexpr std::string_view versionText =
    "vorak " VORAK_VERSION
    "\n"
    "Copyright (C) " VORAK_COPYRIGHT
    "\n"
    "License MIT: the MIT License <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// What the command line asks for: a run, one of the two texts, or nothing but a
// complaint about the first bad argument.
struct CommandLine {
  enum class Asks { run, help, version, badArgument } asks = Asks::run;
  std::string complaint;
};

// The long options, each a unique abbreviation away ("--hel", "--vers").
constexpr int versionOption = vorak::text::firstLongOption;
constexpr int helpOption = vorak::text::firstLongOption + 1;
constexpr option longOptions[] = {{"help", no_argument, nullptr, helpOption},
                                  {"version", no_argument, nullptr, versionOption},
                                  {nullptr, 0, nullptr, 0}};

// Reads the command line with getopt_long: the options stand before the first operand
// ("+"), the first of --help, -h and --version answers, "--" ends the options, and any
// operand is an error (the program takes none). getopt_long says nothing itself: the
// complaint is the program's own, with the argument quoted.
CommandLine readCommandLine(int argc, char** argv) {
  using Asks = CommandLine::Asks;
  opterr = 0;
  for (;;) {
    const int answer = getopt_long(argc, argv, "+h", longOptions, nullptr);
    if (answer == -1) break;
    if (answer == 'h' || answer == helpOption) return {Asks::help, {}};
    if (answer == versionOption) return {Asks::version, {}};
    return {Asks::badArgument, vorak::text::optionComplaint(optopt, argv[optind - 1], longOptions)};
  }
  if (optind < argc) {
    return {Asks::badArgument, "extra operand '" + vorak::text::shownArgument(argv[optind]) + "'"};
  }
  return {};
}

// Writes an option's text to standard output: status 0, or 1 when it cannot be written,
// with a line that says why.
int writeOptionText(std::string_view text) {
  std::string reason;
  if (vorak::services::writeToStandardOutput(text, reason)) return 0;
  vorak::services::writeToStandardError("vorak: write error on standard output" +
                                        (reason.empty() ? std::string() : ": " + reason) + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A call that is no run touches no file and runs no command.
  const CommandLine commandLine = readCommandLine(argc, argv);
  switch (commandLine.asks) {
    case CommandLine::Asks::run:
      break;
    case CommandLine::Asks::help:
      return writeOptionText(usage);
    case CommandLine::Asks::version:
      return writeOptionText(versionText);
    case CommandLine::Asks::badArgument:
      vorak::services::writeToStandardError("vorak: " + commandLine.complaint +
                                            "\nTry 'vorak --help' for more information.\n");
      return 2;
  }
  vorak::services::noteStartName(argv[0]);
  vorak::services::startUp();
  vorak::run::runSequence();
}
