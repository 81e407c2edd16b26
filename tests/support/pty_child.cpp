/*
 * Starts the built program in its own session, on a pty if asked, and watches it from the test.
 * The constructor forks and then starts a reader thread, which gathers terminal output under
 * mutex_ while the test's thread types, searches that output or waits for the end. hangUp stops
 * the thread before it closes the master side. The end is kept in end_ once the child is reaped,
 * and the destructor kills and reaps a child whose end was not seen.
 */
#include "support/pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/signal_list.h"

extern char** environ;

namespace vorak::testing {

std::string ChildEnd::text() const {
  if (!ended) return "still running";
  return exited ? "exit " + std::to_string(code) : "signal " + platform::signalName(code);
}

PtyChild::PtyChild(const ChildSetup& setup) {
  int slave = -1;
  if (setup.terminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
    // The terminal hangs up only when every descriptor of the master is closed, so programs the
    // test starts by exec must not inherit this one.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  // Built before the fork: the child may only make calls that are safe there.
  std::vector<std::string> environment{"TERM=xterm-256color"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // TERM is dropped here because the list already starts with its fixed value.
    if (!text.starts_with("COMSPEC=") && !text.starts_with("NO87=") && !text.starts_with("TERM=")) {
      environment.emplace_back(text);
    }
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* const argv[] = {const_cast<char*>(VORAK_BINARY), nullptr};
  pid_ = fork();
  if (pid_ == 0) {
    // A session of its own, so that its terminal is the pty or none at all.
    setsid();
    // The signal mask and ignored signals survive execve, so both are reset here, or the program
    // would start with whatever the test runner had set.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
    // This has to follow the loop above, which would set SIGHUP back to its default.
    if (setup.hangUpIgnored) signal(SIGHUP, SIG_IGN);
    const int devNull = open("/dev/null", O_RDWR);
    // Only a session leader without a terminal can take one this way, which is why setsid comes
    // first.
    if (slave >= 0) ioctl(slave, TIOCSCTTY, 0);
    dup2(slave >= 0 ? slave : devNull, STDIN_FILENO);
    dup2(setup.standardOutput >= 0 ? setup.standardOutput
         : slave >= 0              ? slave
                                   : devNull,
         STDOUT_FILENO);
    // Opened before the chdir, so a relative path counts from the test's current directory, not
    // the child's.
    const int error = open(setup.standardErrorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(error, STDERR_FILENO);
    // Runs after the dup2 calls, since it closes the originals. It also closes the child's copy of
    // the master, which would otherwise keep the terminal from hanging up.
    for (int descriptor = 3; descriptor < 1024; ++descriptor) close(descriptor);
    if (chdir(setup.directory.c_str()) != 0) _exit(120);
    execve(VORAK_BINARY, argv, envp.data());
    _exit(121);
  }
  // The test keeps no slave descriptor, so the reader sees EIO once the child's side has closed
  // it.
  if (slave >= 0) close(slave);
  if (master_ >= 0) reader_ = std::thread([this] { drain(); });
}

PtyChild::~PtyChild() {
  if (pid_ > 0 && !end_.ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  hangUp();
}

// Reads what the child writes to its terminal until the test hangs it up, so that the
// terminal never fills.
void PtyChild::drain() {
  char chunk[4096];
  while (!stop_) {
    pollfd ready{master_, POLLIN, 0};
    // The 50 ms limit lets the loop see stop_ even when the child writes nothing.
    if (poll(&ready, 1, 50) <= 0) continue;
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got > 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      output_.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
      // The slave side is closed (EIO) until the child opens it again: look again later.
      usleep(10'000);
    }
  }
}

std::string PtyChild::terminalOutput() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

bool PtyChild::waitForTerminalText(const std::string& text,
                                   std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searches everything written since the start, so text that came before this call counts as
    // well.
    if (terminalOutput().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(20'000);
  }
}

void PtyChild::type(const std::string& bytes) const {
  if (master_ >= 0 && write(master_, bytes.data(), bytes.size()) < 0) return;
}

void PtyChild::hangUp() {
  if (master_ < 0) return;
  stop_ = true;
  // The thread uses master_, so it must be done before the descriptor is closed. Setting -1
  // afterwards makes a second call do nothing.
  if (reader_.joinable()) reader_.join();
  close(master_);
  master_ = -1;
}

ChildEnd PtyChild::waitForEnd(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored end.
  if (end_.ended || pid_ <= 0) return end_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      end_.ended = true;
      end_.exited = WIFEXITED(status);
      end_.code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
      return end_;
    }
    if (std::chrono::steady_clock::now() > deadline) return end_;
    usleep(10'000);
  }
}

bool signalWaiting(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
      // The mask is hexadecimal, with bit n-1 for signal n: a waiting SIGTERM (15) shows as 4000.
      // ShdPnd holds signals sent to the whole process, SigPnd those sent to its main thread.
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      if ((mask >> (signal - 1)) & 1) return true;
    }
  }
  return false;
}

}  // namespace vorak::testing
