// VORAK: prunes the home BBS list of REVODER to its "*" lines, after a backup copy.
#include <string>
#include <string_view>

#include "run/run_sequence.h"
#include "services/program_end.h"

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

// An argument as a message shows it: printable ASCII as it is, a quote and a backslash
// after a backslash, any other byte as a backslash and three octal digits, so that no
// byte from the command line reaches the terminal raw.
std::string shownArgument(std::string_view argument) {
  std::string shown;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      shown += '\\';
      shown += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      shown += c;
    } else {
      shown += '\\';
      shown += static_cast<char>('0' + (byte >> 6));
      shown += static_cast<char>('0' + ((byte >> 3) & 7));
      shown += static_cast<char>('0' + (byte & 7));
    }
  }
  return shown;
}

// What the command line asks for: a run, one of the two texts, or nothing but a
// complaint about the first bad argument.
struct CommandLine {
  enum class Asks { run, help, version, badArgument } asks = Asks::run;
  std::string complaint;
};

// Reads the command line the way getopt_long does: the options are taken in order
// wherever they stand, the first of --help, -h and --version answers, "--" ends the
// options, and any operand is an error (the program takes none).
CommandLine readCommandLine(int argc, char** argv) {
  using Asks = CommandLine::Asks;
  bool optionsEnded = false;
  const char* firstOperand = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.starts_with("--")) {
      const std::string_view name = argument.substr(0, argument.find('='));
      if (name != argument && (name == "--help" || name == "--version")) {
        return {Asks::badArgument, "option '" + std::string(name) + "' doesn't allow an argument"};
      }
      if (argument == "--help") return {Asks::help, {}};
      if (argument == "--version") return {Asks::version, {}};
      return {Asks::badArgument, "unrecognized option '" + shownArgument(argument) + "'"};
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      // A cluster of short options: the first letter decides.
      if (argument[1] == 'h') return {Asks::help, {}};
      return {Asks::badArgument, "invalid option -- '" + shownArgument(argument.substr(1, 1)) + "'"};
    } else if (firstOperand == nullptr) {
      firstOperand = argv[i];
    }
  }
  if (firstOperand != nullptr) {
    return {Asks::badArgument, "extra operand '" + shownArgument(firstOperand) + "'"};
  }
  return {};
}

// Writes an option's text to standard output: status 0, or 1 when it cannot be written.
int writeOptionText(std::string_view text) {
  if (vorak::writeToStandardOutput(text)) return 0;
  vorak::writeToStandardError("vorak: write error on standard output\n");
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
      return writeOptionText("vorak " VORAK_VERSION "\n");
    case CommandLine::Asks::badArgument:
      vorak::writeToStandardError("vorak: " + commandLine.complaint +
                                "\nTry 'vorak --help' for more information.\n");
      return 2;
  }
  vorak::noteStartName(argv[0]);
  vorak::startUp();
  vorak::runSequence();
}
