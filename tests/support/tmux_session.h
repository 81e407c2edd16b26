// A real terminal for tests: a private tmux server with one 80 x 25 pane running a
// program under term_probe, which records how it ended and the terminal's modes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorak::testing {

// How the program in the pane ended, as term_probe saw it.
struct PaneResult {
  bool ended = false;      // the program has ended
  bool exited = false;     // ended by exit (else by a signal)
  int code = -1;           // the exit status or the signal number
  bool modesSame = false;  // the terminal's modes equal those before, field by field
  std::string queuedKeys;  // the typed keys left queued at the end (no line ends among them)
  std::string details;     // the whole record, for failure messages
};

// One tmux server of its own (its own socket), removed at the end of the test.
class TmuxSession {
 public:
  // Starts `program` with `arguments` in `directory`, in a pane of 80 x 25; `environment`
  // entries ("NAME=value", or "-NAME" to remove one) change the program's environment.
  TmuxSession(const std::filesystem::path& directory, const std::string& program,
              const std::vector<std::string>& arguments = {},
              const std::vector<std::string>& environment = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // The pane's text, one line per row (25 rows), without colours.
  std::vector<std::string> screen() const;
  // The pane's rows with SGR escapes, as capture-pane -e gives them.
  std::vector<std::string> screenWithColours() const;
  // Sends keys as tmux send-keys understands them ("x", "C-c", "Enter").
  void sendKeys(const std::string& keys) const;
  // Sends the bytes literally (send-keys -l).
  void sendText(const std::string& text) const;
  // Waits until `condition` holds for the screen; false after `timeout`.
  bool waitForScreen(const std::function<bool(const std::vector<std::string>&)>& condition,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until some row of the screen contains `text`.
  bool waitForText(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits for the program to end and gives how it ended.
  PaneResult waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // The cursor as tmux sees it: row and column counted from 1, and whether it shows.
  struct Cursor {
    int row = 0;
    int column = 0;
    bool visible = false;
  };
  Cursor cursor() const;
  // The program's process id (term_probe's child), 0 when not known yet.
  int programPid() const;
  // Runs a tmux command against this server and gives its standard output.
  std::string tmux(const std::string& arguments) const;

 private:
  std::string socket_;
  std::filesystem::path work_;  // config file, result file
};

// Path of the term_probe tool built beside the tests.
std::string termProbePath();

// Quotes `text` for a POSIX shell.
std::string shellQuoted(const std::string& text);

}  // namespace vorak::testing
