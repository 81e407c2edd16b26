/*
 * Drives a private tmux server through shell commands and reads back what its pane shows. The
 * constructor writes a configuration and starts the program under term_probe; the destructor stops
 * the server and deletes the working directory. Screen, key and cursor calls each run one tmux
 * command against the session's socket. The program's end is learnt from a result file in the
 * working directory, which the waiting code polls for.
 */
#include "support/tmux_session.h"

#include "support/other_user.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorak::testing {
namespace {

// Runs a shell command and gives its standard output.
std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), got);
  }
  // Waits for the command to finish; its exit status is not looked at, so callers judge by the
  // output alone.
  pclose(pipe);
  return output;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // A single quote cannot stand inside single quotes, so the text is closed, an escaped quote
    // added and the text reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string termProbePath() { return std::string(VORAK_BUILD_DIR) + "/tests/term_probe"; }

TmuxSession::TmuxSession(const std::filesystem::path& directory, const std::string& program,
                         const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  requireTool("tmux");
  static std::atomic<int> sessions{0};
  // The process id keeps test processes running side by side apart, and the counter does so for
  // sessions within one process.
  socket_ = "vorak-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
  std::string pattern = (std::filesystem::temp_directory_path() / "vorak-tmux-XXXXXX").string();
  // Replaces the X characters in place, so afterwards the string holds the name of the new
  // directory.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  work_ = pattern;
  {
    // The inner block closes the file, and so flushes it, before tmux is started to read it.
    std::ofstream config(work_ / "tmux.conf");
    // With no status line the program gets all 25 rows, and remain-on-exit keeps the pane readable
    // after the program has ended.
    config << "set -g status off\n"
              "set -g remain-on-exit on\n"
              "set -g history-limit 0\n"
              "set -g escape-time 0\n";
  }
  std::string command = "exec env";
  for (const auto& entry : environment) {
    // An entry of -NAME becomes -u NAME for env. Removals have to come before assignments in the
    // list, because env stops reading options at its first operand.
    if (!entry.empty() && entry[0] == '-') {
      command += " -u " + shellQuoted(entry.substr(1));
    } else {
      command += " " + shellQuoted(entry);
    }
  }
  command += " " + shellQuoted(termProbePath()) + " " + shellQuoted((work_ / "result").string()) +
             " " + shellQuoted(program);
  for (const auto& argument : arguments) command += " " + shellQuoted(argument);
  // The command is quoted a second time as a whole: the shell started here strips the outer
  // quoting, and the one in the pane strips that of the single words.
  runCommand("tmux -L " + socket_ + " -f " + shellQuoted((work_ / "tmux.conf").string()) +
             " new-session -d -x 80 -y 25 -s vorak -c " + shellQuoted(directory.string()) + " " +
             shellQuoted(command) + " 2>&1");
}

TmuxSession::~TmuxSession() {
  runCommand("tmux -L " + socket_ + " kill-server 2>/dev/null");
  // Taking the error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(work_, ignored);
}

std::string TmuxSession::tmux(const std::string& arguments) const {
  return runCommand("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

std::vector<std::string> TmuxSession::screen() const {
  auto lines = splitLines(tmux("capture-pane -p -t vorak"));
  // Makes the result 25 rows whatever tmux printed, so callers can index any row, even after a
  // failed capture.
  lines.resize(25);
  return lines;
}

std::vector<std::string> TmuxSession::screenWithColours() const {
  auto lines = splitLines(tmux("capture-pane -p -e -t vorak"));
  lines.resize(25);
  return lines;
}

void TmuxSession::sendKeys(const std::string& keys) const {
  tmux("send-keys -t vorak " + shellQuoted(keys));
}

void TmuxSession::sendText(const std::string& text) const {
  tmux("send-keys -l -t vorak " + shellQuoted(text));
}

bool TmuxSession::waitForScreen(
    const std::function<bool(const std::vector<std::string>&)>& condition,
    std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The screen is looked at before the clock, so even a zero timeout gets one check.
    if (condition(screen())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool TmuxSession::waitForText(const std::string& text, std::chrono::milliseconds timeout) const {
  return waitForScreen(
      [&](const std::vector<std::string>& rows) {
        for (const auto& row : rows) {
          if (row.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

PaneResult TmuxSession::waitForEnd(std::chrono::milliseconds timeout) const {
  PaneResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(work_ / "result")) {
    // A timeout gives the default result, with ended false, and changes nothing, so the wait can
    // simply be repeated, as runProgramInTerminal does.
    if (std::chrono::steady_clock::now() > deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  result.details = readFile(work_ / "result");
  result.ended = true;
  const auto lines = splitLines(result.details);
  if (!lines.empty()) {
    // The first line holds a word and a number: "exit 3" gives exited true and code 3, while
    // another word leaves exited false and the number is taken as the signal.
    std::istringstream first(lines[0]);
    std::string how;
    first >> how >> result.code;
    result.exited = how == "exit";
  }
  result.modesSame = lines.size() > 1 && lines[1] == "modes same";
  // The first 7 characters are the label and its space; the rest is kept as it stands, spaces
  // included.
  if (lines.size() > 2 && lines[2].rfind("queued ", 0) == 0) result.queuedKeys = lines[2].substr(7);
  return result;
}

TmuxSession::Cursor TmuxSession::cursor() const {
  std::istringstream in(tmux("display -p -t vorak '#{cursor_y} #{cursor_x} #{cursor_flag}'"));
  Cursor where;
  int flag = 0;
  in >> where.row >> where.column >> flag;
  // tmux counts rows and columns from 0, the Cursor from 1.
  ++where.row;
  ++where.column;
  where.visible = flag != 0;
  return where;
}

int TmuxSession::programPid() const {
  std::ifstream in(work_ / "result.pid");
  // Stays 0 if the file does not exist yet or holds no number.
  int pid = 0;
  in >> pid;
  return pid;
}

}  // namespace vorak::testing
