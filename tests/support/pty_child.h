// The built program as a real child in a session of its own, for what tmux cannot do:
// a standard stream that is a pipe the test holds, and a terminal (a pty of the test's
// own) that hangs up when the test closes its master side.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace vorak::testing {

// How a child ended.
struct ChildEnd {
  bool ended = false;   // it ended within the time given
  bool exited = false;  // by exit (else by a signal)
  int code = -1;        // the exit status or the signal
  // "exit N" or "signal NAME", for failure messages.
  std::string text() const;
};

// What the child gets: its directory, standard output, whether it has a terminal, and
// what else differs from a plain start.
struct ChildSetup {
  std::string directory;
  // The descriptor that becomes its standard output; -1: the terminal, or /dev/null
  // without one.
  int standardOutput = -1;
  // Where its standard error goes (a file made afresh).
  std::string standardErrorPath;
  // A pty of its own as its controlling terminal, its standard input and (unless
  // `standardOutput` is given) its standard output; else none, and /dev/null as input.
  bool terminal = false;
  // Whether SIGHUP is ignored when it starts, as under nohup.
  bool hangUpIgnored = false;
};

// The built vorak, started as `setup` says with a clean environment (no COMSPEC, no
// NO87) and every signal at its default; killed at the end if it still runs.
class PtyChild {
 public:
  explicit PtyChild(const ChildSetup& setup);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  // What it has written to its terminal so far.
  std::string terminalOutput() const;
  // Waits until its terminal output holds `text`; false after `timeout`.
  bool waitForTerminalText(const std::string& text,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Types `bytes` on its terminal.
  void type(const std::string& bytes) const;
  // Closes the terminal's master side: the terminal hangs up.
  void hangUp();
  // Waits for it to end, at most `timeout`.
  ChildEnd waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void drain();

  pid_t pid_ = -1;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string output_;
  ChildEnd end_;
};

// Whether `pid` has `signal` waiting to be delivered to it.
bool signalWaiting(pid_t pid, int signal);

}  // namespace vorak::testing
