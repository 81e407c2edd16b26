// Runs a program on the terminal it was given and records, in a file, how the program
// ended, whether the terminal's modes afterwards equal those before, field by field, and
// which typed keys the program left queued.
// It holds the terminal itself, so no shell can repair the modes behind the program's
// back, and it stays alive afterwards so the screen can still be read.
//
//   term_probe RESULT_FILE PROGRAM [ARGUMENTS...]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One line per termios field, so that a difference names the field.
std::string describe(const termios& modes) {
  std::string text;
  char line[64];
  std::snprintf(line, sizeof line, "iflag %x\n", static_cast<unsigned>(modes.c_iflag));
  text += line;
  std::snprintf(line, sizeof line, "oflag %x\n", static_cast<unsigned>(modes.c_oflag));
  text += line;
  std::snprintf(line, sizeof line, "cflag %x\n", static_cast<unsigned>(modes.c_cflag));
  text += line;
  std::snprintf(line, sizeof line, "lflag %x\n", static_cast<unsigned>(modes.c_lflag));
  text += line;
  for (int i = 0; i < NCCS; ++i) {
    std::snprintf(line, sizeof line, "cc%d %x\n", i, static_cast<unsigned>(modes.c_cc[i]));
    text += line;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: term_probe RESULT_FILE PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  termios before{};
  const bool haveBefore = tcgetattr(STDIN_FILENO, &before) == 0;

  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execv(argv[2], argv + 2);
    std::perror("term_probe: exec");
    _exit(127);
  }
  if (FILE* pid = std::fopen((std::string(argv[1]) + ".pid").c_str(), "w")) {
    std::fprintf(pid, "%d\n", static_cast<int>(child));
    std::fclose(pid);
  }
  // The keys of the terminal are the program's business, not the probe's.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGTSTP, SIG_IGN);

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  termios after{};
  const bool haveAfter = tcgetattr(STDIN_FILENO, &after) == 0;
  // The keys the program left queued, read without echo and without waiting for a line.
  std::string queued;
  if (haveAfter) {
    termios peek = after;
    peek.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &peek) == 0) {
      char byte = 0;
      while (read(STDIN_FILENO, &byte, 1) == 1) queued += byte;
      tcsetattr(STDIN_FILENO, TCSANOW, &after);
    }
  }

  std::string result;
  if (WIFEXITED(status)) {
    result += "exit " + std::to_string(WEXITSTATUS(status)) + "\n";
  } else if (WIFSIGNALED(status)) {
    result += "signal " + std::to_string(WTERMSIG(status)) + "\n";
  }
  if (!haveBefore || !haveAfter) {
    result += "modes unknown\n";
  } else {
    const std::string a = describe(before);
    const std::string b = describe(after);
    result += a == b ? "modes same\n" : "modes differ\n";
    result += "queued " + queued + "\n";
    result += "-- before\n" + a + "-- after\n" + b;
  }
  // A mark where the next program (a shell's prompt) would write, when asked for: the
  // test reads where it lands and in which colours.
  if (const char* mark = std::getenv("TERM_PROBE_MARK")) {
    if (write(STDOUT_FILENO, mark, std::strlen(mark)) < 0) result += "mark not written\n";
  }
  const std::string temporary = std::string(argv[1]) + ".part";
  if (FILE* out = std::fopen(temporary.c_str(), "w")) {
    std::fputs(result.c_str(), out);
    std::fclose(out);
    std::rename(temporary.c_str(), argv[1]);
  }
  // Stay until the terminal goes away (the hangup when the test's tmux server ends).
  for (;;) pause();
}
