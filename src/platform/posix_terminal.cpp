// The controlling terminal, the printer, the beep and the monotonic clock.
//
// The terminal is /dev/tty, opened once. Its modes as the user had them are saved at
// the open and put back at every end, by restoreConsole or, when the process ends by a
// signal, by restoreTerminalInEmergency. While VORAK holds the terminal it is in
// non-canonical mode without echo, so that typed keys stay queued and unread; the
// signal keys keep working. Keys are seen by the queue's byte count, never by reading.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/posix_os.h"
#include "platform/terminal_restore.h"

namespace vorak::platform {
namespace {

// What the process holds of its terminal. Read by the emergency restore in a signal
// handler, hence the plain types.
struct TerminalState {
  volatile std::sig_atomic_t descriptor = -1;  // /dev/tty, or -1
  volatile std::sig_atomic_t userModesSaved = 0;
  volatile std::sig_atomic_t modesTaken = 0;   // VORAK's modes are in force
  termios userModes{};
};

TerminalState terminal;

// The printer: opened at the first echoed byte; a printer that cannot be opened is
// not tried again.
int printerDescriptor = -1;
bool printerTried = false;

// Longest single wait, so that a signal that slips in just before the wait began is
// seen soon all the same.
constexpr Nanos longestWait = 100'000'000;
// Wait slice while old keys are queued: the terminal then always reads as ready.
constexpr Nanos queuedKeySlice = 10'000'000;

// Whether this process's group owns the terminal; changing the modes from a background
// group would stop the process.
bool inForeground(int descriptor) { return tcgetpgrp(descriptor) == getpgrp(); }

// Sets terminal modes, retrying when a signal interrupts; false when refused.
bool setModes(int descriptor, const termios& modes) {
  while (tcsetattr(descriptor, TCSANOW, &modes) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Writes all of `size` bytes to `descriptor`, going on after signals; gives up on an error.
void writeAll(int descriptor, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Sleeps for `duration`; a signal ends the sleep early.
void sleepFor(Nanos duration) {
  timespec span{static_cast<time_t>(duration / 1'000'000'000), static_cast<long>(duration % 1'000'000'000)};
  nanosleep(&span, nullptr);
}

}  // namespace

bool PosixOs::openTerminal() {
  if (terminal.descriptor >= 0) return true;
  const int descriptor = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return false;
  if (tcgetattr(descriptor, &terminal.userModes) != 0) {
    ::close(descriptor);
    return false;
  }
  terminal.userModesSaved = 1;
  terminal.descriptor = descriptor;
  return true;
}

bool PosixOs::hasTerminal() { return terminal.descriptor >= 0; }

void PosixOs::writeTerminal(std::string_view bytes) {
  if (terminal.descriptor < 0) return;
  writeAll(terminal.descriptor, bytes.data(), bytes.size());
}

void PosixOs::takeTerminalModes() {
  const int descriptor = terminal.descriptor;
  if (descriptor < 0 || !terminal.userModesSaved || !inForeground(descriptor)) return;
  termios modes = terminal.userModes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (setModes(descriptor, modes)) terminal.modesTaken = 1;
}

void PosixOs::giveBackTerminalModes() {
  const int descriptor = terminal.descriptor;
  if (descriptor < 0 || !terminal.userModesSaved || !inForeground(descriptor)) return;
  terminal.modesTaken = 0;
  setModes(descriptor, terminal.userModes);
}

std::size_t PosixOs::queuedKeyBytes() {
  if (terminal.descriptor < 0) return 0;
  int count = 0;
  if (ioctl(terminal.descriptor, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

void PosixOs::discardTypeAhead() {
  if (terminal.descriptor >= 0) tcflush(terminal.descriptor, TCIFLUSH);
}

int PosixOs::readKey() {
  const int descriptor = terminal.descriptor;
  if (descriptor < 0) return -1;
  // Outside VORAK's modes a read would wait for a whole line and echo it.
  const bool lent = !terminal.modesTaken;
  if (lent) takeTerminalModes();
  unsigned char byte = 0;
  // A signal ends the wait as a key would; the keyboard watch acts on the signal.
  const ssize_t got = ::read(descriptor, &byte, 1);
  if (lent) giveBackTerminalModes();
  return got == 1 ? byte : -1;
}

void PosixOs::writePrinter(char byte) {
  if (!printerTried) {
    printerTried = true;
    // Non-blocking, so that a printer that is off line loses bytes instead of halting.
    printerDescriptor = ::open("/dev/lp0", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }
  if (printerDescriptor < 0) return;
  while (::write(printerDescriptor, &byte, 1) < 0 && errno == EINTR) {
  }
}

void PosixOs::beep() { writeTerminal("\a"); }

Nanos PosixOs::monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void PosixOs::waitForKeyOrDeadline(Nanos deadline) {
  const Nanos now = monotonicNow();
  if (deadline <= now) return;
  const Nanos remaining = std::min(deadline - now, longestWait);
  const int descriptor = terminal.descriptor;
  if (descriptor >= 0 && queuedKeyBytes() == 0) {
    pollfd watch{descriptor, POLLIN, 0};
    const int milliseconds = static_cast<int>((remaining + 999'999) / 1'000'000);
    // Returns at a new key byte, at a signal (EINTR) or at the time-out.
    if (poll(&watch, 1, milliseconds) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      sleepFor(std::min(remaining, queuedKeySlice));  // a hung-up terminal reads as ready for ever
    }
    return;
  }
  // Old keys make the terminal read as ready, so look again in short slices.
  sleepFor(descriptor >= 0 ? std::min(remaining, queuedKeySlice) : remaining);
}

bool PosixOs::terminalSize(int& rows, int& columns) {
  if (terminal.descriptor < 0) return false;
  winsize size{};
  if (ioctl(terminal.descriptor, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

// Asked by the console, which keeps the screen in step with text that reaches it.
bool PosixOs::standardErrorIsConsole() { return isatty(STDERR_FILENO) == 1; }

void restoreTerminalInEmergency() noexcept {
  const int savedErrno = errno;
  const int descriptor = terminal.descriptor;
  if (descriptor >= 0) {
    if (terminal.userModesSaved && terminal.modesTaken && tcgetpgrp(descriptor) == getpgrp()) {
      tcsetattr(descriptor, TCSANOW, &terminal.userModes);
      terminal.modesTaken = 0;
    }
    // CAN ends a sequence cut short; the region goes with the cursor saved around it.
    static constexpr char bytes[] = "\x18\x1b" "7\x1b[r\x1b" "8\x1b[0m\x1b[?25h";
    writeAll(descriptor, bytes, sizeof bytes - 1);
  }
  errno = savedErrno;
}

}  // namespace vorak::platform
