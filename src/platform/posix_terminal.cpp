// The terminal of the system's layer: its modes and output (terminal.h), its keys
// (keyboard.h), its kind (terminal_kind.h), the monotonic clock that waits on its keys
// (clock.h) and the printer (printer.h).
//
// The terminal is /dev/tty, opened once. Its modes as the user had them are saved at
// the open and put back at every end, by restoreConsole or, when the process ends by a
// signal, by giveBackTerminalInEmergency. While VORAK holds the terminal it is in
// non-canonical mode without echo, so that typed keys stay queued and unread; the
// signal keys keep working, and the halt and echo keys leave the queue alone (NOFLSH).
// Keys are seen by the queue's byte count, never by reading.
//
// The descriptor is non-blocking, and every write to it waits for room only a bounded
// time: output stopped by the stop key (Ctrl+S), a full buffer or a hung terminal can
// slow the run but never hold it.
//
// Out of the terminal's foreground process group (a job stopped and continued in the
// background) the modes are left to the shell that has the terminal. A resize
// (SIGWINCH) and a continue (SIGCONT) are noted by handlers of their own, for the console
// to take at its next tick. On a line slower than 38400 baud, the time its output takes
// is reckoned from its speed, so that the console can wait for what it sent to be shown.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/keyboard.h"
#include "platform/locale_codeset.h"
#include "platform/posix_errno.h"
#include "platform/printer.h"
#include "platform/requests.h"
#include "platform/terminal.h"
#include "platform/terminal_description.h"
#include "platform/terminal_give_back.h"
#include "platform/terminal_kind.h"
#include "text/key_bytes.h"

#if VORAK_HAVE_TIOCSTI
#include <sys/syscall.h>
#endif

namespace vorak::platform {
namespace {

// What the process holds of its terminal. Read by the emergency give-back in a signal
// handler, hence the plain types.
struct TerminalState {
  Descriptor file;                             // /dev/tty, held once opened
  volatile std::sig_atomic_t descriptor = -1;  // its number, lent to every call; -1: none
  volatile std::sig_atomic_t userModesSaved = 0;
  volatile std::sig_atomic_t modesTakenOver = 0;  // VORAK's modes are in force
  volatile std::sig_atomic_t writeCutShort = 0;   // a write gave up part way
  termios userModes{};
  int baud = 0;          // the line's speed as the terminal reports it (bits a second)
  Nanos pacedUntil = 0;  // when a paced line will have sent what was written to it

  // At the process's end the emergency give-back finds no terminal before it is closed.
  ~TerminalState() { descriptor = -1; }
};

TerminalState tty;

// Lines at or above this speed are not paced: a pty reports 38400 and says nothing by it.
constexpr int pacedBelowBaud = 38400;

// The emergency bytes until the console prepares its own: CAN ends a sequence cut
// short, the region goes with the cursor saved around it, the attributes are reset and
// the cursor shown.
constexpr std::string_view firstEmergencyBytes = "\x18\0337\033[r\0338\033[0m\033[?25h";

// The bytes the emergency give-back sends after the modes, in two buffers so that the
// one a handler may read is never the one being written.
struct EmergencyBytes {
  char bytes[2][256] = {};
  volatile std::sig_atomic_t length[2] = {0, 0};
  volatile std::sig_atomic_t current = 0;

  EmergencyBytes() {
    std::copy(firstEmergencyBytes.begin(), firstEmergencyBytes.end(), bytes[0]);
    length[0] = static_cast<std::sig_atomic_t>(firstEmergencyBytes.size());
  }
};
EmergencyBytes emergency;

// The resizes and continues noted by their handlers.
volatile std::sig_atomic_t resizeNoted = 0;
volatile std::sig_atomic_t continueNoted = 0;

extern "C" void noteTerminalChange(int signal) {
  if (signal == SIGWINCH) resizeNoted = 1;
  if (signal == SIGCONT) continueNoted = 1;
}

// Puts the handlers of SIGWINCH and SIGCONT in place; without SA_RESTART, so that a
// wait in the pause ends at once and the console takes the change.
void watchTerminalChanges() {
  struct sigaction watch {};
  watch.sa_handler = noteTerminalChange;
  sigemptyset(&watch.sa_mask);
  watch.sa_flags = 0;
  sigaction(SIGWINCH, &watch, nullptr);
  sigaction(SIGCONT, &watch, nullptr);
}

// Whether the process is in the foreground process group of `descriptor`'s terminal;
// true where it cannot tell. Async-signal-safe.
bool inForeground(int descriptor) {
  const pid_t group = tcgetpgrp(descriptor);
  return group < 0 || group == getpgrp();
}

// The bits a second of a termios speed.
int baudOf(speed_t speed) {
  static constexpr struct {
    speed_t code;
    int baud;
  } speeds[] = {{B50, 50},         {B75, 75},        {B110, 110},     {B134, 134},
                {B150, 150},       {B200, 200},      {B300, 300},     {B600, 600},
                {B1200, 1200},     {B1800, 1800},    {B2400, 2400},   {B4800, 4800},
                {B9600, 9600},     {B19200, 19200},  {B38400, 38400}, {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}};
  for (const auto& entry : speeds)
    if (entry.code == speed) return entry.baud;
  return speed == B0 ? 0 : 460800;
}

// What `baud` carries in a second: ten bits a byte (start, eight, stop).
Nanos nanosForBytes(std::size_t bytes, int baud) {
  return static_cast<Nanos>(bytes) * 10 * 1'000'000'000 / baud;
}

// The printer: opened at the first echoed byte; a printer that cannot be opened is
// not tried again.
Descriptor printer;
bool printerTried = false;

// Longest single wait, so that a signal that slips in just before the wait began is
// seen soon all the same.
constexpr Nanos longestWait = 100'000'000;
// Wait slice while old keys are queued: the terminal then always reads as ready.
constexpr Nanos queuedKeySlice = 10'000'000;

// How long a write to the terminal waits for room without any byte going out before it
// gives up: for the frames of the run, and for the give-back at an end.
constexpr Nanos framePatience = 2'000'000'000;
constexpr Nanos giveBackPatience = 500'000'000;
// Longest single wait for room, so that a request noted meanwhile is seen soon.
constexpr int roomSliceMilliseconds = 100;

// Now on the monotonic clock; async-signal-safe.
Nanos clockNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Holds a job control signal off for its lifetime: with SIGTTOU held, a process outside
// the terminal's foreground group changes the terminal's settings too instead of being
// stopped; with SIGTTIN held, its read fails instead of stopping it. Async-signal-safe.
class SignalHeld {
 public:
  explicit SignalHeld(int signal) {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalHeld(const SignalHeld&) = delete;
  SignalHeld& operator=(const SignalHeld&) = delete;

 private:
  sigset_t before_{};
};

// Sets terminal modes, retrying when a signal interrupts; false when refused.
// Async-signal-safe.
bool setModes(int descriptor, const termios& modes) {
  const SignalHeld held(SIGTTOU);
  return retryOnInterrupt([&] { return tcsetattr(descriptor, TCSANOW, &modes); }) == 0;
}

// Restarts output that the stop key held. The system restarts only output that was
// stopped by a program (TCOOFF), so output is stopped that way first, which then also
// takes back the stop key's hold. Async-signal-safe.
void restartOutput(int descriptor) {
  const SignalHeld held(SIGTTOU);
  tcflow(descriptor, TCOOFF);
  tcflow(descriptor, TCOON);
}

// Writes `size` bytes to the non-blocking `descriptor`, waiting for room at most
// `patience` without progress; with `yieldToRequests`, also gives up once a request
// waits for the statement check, so that the run reaches it. True when all went out.
// Async-signal-safe.
bool writeBounded(int descriptor, const char* bytes, std::size_t size, Nanos patience,
                  bool yieldToRequests) {
  Nanos giveUpAt = clockNow() + patience;
  while (size > 0) {
    const ssize_t written = ::write(descriptor, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
      giveUpAt = clockNow() + patience;
      continue;
    }
    if (written < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (yieldToRequests && systemRequests().mayBePending()) return false;
    const Nanos now = clockNow();
    if (now >= giveUpAt) return false;
    const Nanos left = giveUpAt - now;
    const int slice =
        static_cast<int>(std::min<Nanos>(roomSliceMilliseconds, (left + 999'999) / 1'000'000));
    pollfd watch{descriptor, POLLOUT, 0};
    poll(&watch, 1, slice);
  }
  return true;
}

// Sends `size` bytes, first ending whatever escape sequence a write that gave up may
// have cut short (CAN); notes whether this one went out whole.
bool sendToTerminal(int descriptor, const char* bytes, std::size_t size, Nanos patience,
                    bool yieldToRequests) {
  if (tty.writeCutShort != 0) {
    static constexpr char cancel = '\x18';
    if (!writeBounded(descriptor, &cancel, 1, patience, yieldToRequests)) return false;
    tty.writeCutShort = 0;
  }
  const bool whole = writeBounded(descriptor, bytes, size, patience, yieldToRequests);
  if (!whole) tty.writeCutShort = 1;
  return whole;
}

// Sleeps for `duration`; a signal ends the sleep early.
void sleepFor(Nanos duration) {
  timespec span{static_cast<time_t>(duration / 1'000'000'000),
                static_cast<long>(duration % 1'000'000'000)};
  nanosleep(&span, nullptr);
}

class SystemTerminal final : public Terminal {
 public:
  bool openTerminal() override;
  bool writeTerminal(std::string_view bytes) override;
  void restartTerminalOutput() override;
  void takeOverTerminalModes() override;
  void giveBackTerminalModes() override;
  bool terminalSize(int& rows, int& columns) override;
  bool terminalInForeground() override;
  TerminalEvents takeTerminalEvents() override;
  void prepareEmergencyTerminalBytes(std::string_view bytes) override;
  int terminalLineSpeed() override;
  Nanos terminalShownAt() override;
  bool dropQueuedTerminalOutput() override;
};

class SystemKeyboard final : public Keyboard {
 public:
  bool hasKeyboard() override;
  std::size_t queuedKeyBytes() override;
  void discardTypeAhead() override;
  int readKey() override;
  bool terminalHungUp() override;
  void swallowReleasingKey(std::size_t queuedBefore) override;

 private:
  // Reads the rest of the key that `key` begins (text/key_bytes.h), as far as its bytes
  // are queued.
  void readRestOfKey(int descriptor, std::string& key);
};

class SystemClock final : public Clock {
 public:
  Nanos monotonicNow() override;
  void waitForKeyOrDeadline(Nanos deadline) override;
};

class SystemTerminalKind final : public TerminalKind {
 public:
  text::TerminalControls terminalControls() override;
  bool localeIsUtf8() override;
  bool glyphInLocale(std::string_view utf8, std::string& converted) override;
};

class SystemPrinter final : public Printer {
 public:
  void writePrinter(char byte) override;
};

constinit SystemTerminal systemTerminalLayer;
constinit SystemKeyboard systemKeyboardLayer;
constinit SystemClock systemClockLayer;
constinit SystemTerminalKind systemTerminalKindLayer;
constinit SystemPrinter systemPrinterLayer;

}  // namespace

template <>
constinit Terminal* InForce<Terminal>::slot = &systemTerminalLayer;
template <>
constinit Keyboard* InForce<Keyboard>::slot = &systemKeyboardLayer;
template <>
constinit Clock* InForce<Clock>::slot = &systemClockLayer;
template <>
constinit TerminalKind* InForce<TerminalKind>::slot = &systemTerminalKindLayer;
template <>
constinit Printer* InForce<Printer>::slot = &systemPrinterLayer;

Terminal& systemTerminal() { return systemTerminalLayer; }

Keyboard& systemKeyboard() { return systemKeyboardLayer; }

Clock& systemClock() { return systemClockLayer; }

TerminalKind& systemTerminalKind() { return systemTerminalKindLayer; }

Printer& systemPrinter() { return systemPrinterLayer; }

bool SystemTerminal::openTerminal() {
  if (tty.descriptor >= 0) return true;
  Descriptor file(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!file || tcgetattr(file.get(), &tty.userModes) != 0) return false;
  tty.userModesSaved = 1;
  tty.baud = baudOf(cfgetospeed(&tty.userModes));
  tty.descriptor = file.get();
  tty.file = std::move(file);
  watchTerminalChanges();
  return true;
}

bool SystemKeyboard::hasKeyboard() { return tty.descriptor >= 0; }

bool SystemTerminal::writeTerminal(std::string_view bytes) {
  if (tty.descriptor < 0) return true;
  const bool whole =
      sendToTerminal(tty.descriptor, bytes.data(), bytes.size(), framePatience, true);
  if (tty.baud > 0 && tty.baud < pacedBelowBaud) {
    tty.pacedUntil = std::max(tty.pacedUntil, clockNow()) + nanosForBytes(bytes.size(), tty.baud);
  }
  return whole;
}

void SystemTerminal::restartTerminalOutput() {
  if (tty.descriptor >= 0) restartOutput(tty.descriptor);
}

void SystemTerminal::takeOverTerminalModes() {
  const int descriptor = tty.descriptor;
  if (descriptor < 0 || !tty.userModesSaved || !inForeground(descriptor)) return;
  termios modes = tty.userModes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  // The halt and echo keys leave typed keys queued; only the break empties the queue,
  // and it does so itself.
  modes.c_lflag |= NOFLSH;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (setModes(descriptor, modes)) tty.modesTakenOver = 1;
}

void SystemTerminal::giveBackTerminalModes() {
  const int descriptor = tty.descriptor;
  if (descriptor < 0 || !tty.userModesSaved || !inForeground(descriptor)) return;
  tty.modesTakenOver = 0;
  setModes(descriptor, tty.userModes);
}

std::size_t SystemKeyboard::queuedKeyBytes() {
  if (tty.descriptor < 0) return 0;
  int count = 0;
  if (ioctl(tty.descriptor, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

void SystemKeyboard::discardTypeAhead() {
  if (tty.descriptor < 0) return;
  const SignalHeld held(SIGTTOU);
  tcflush(tty.descriptor, TCIFLUSH);
}

int SystemKeyboard::readKey() {
  const int descriptor = tty.descriptor;
  if (descriptor < 0) return -1;
  // Outside VORAK's modes a read would wait for a whole line and echo it.
  const bool lent = !tty.modesTakenOver;
  if (lent) systemTerminalLayer.takeOverTerminalModes();
  unsigned char byte = 0;
  // A signal ends the wait as a key would; the keyboard watch acts on the signal. From
  // outside the foreground group the read fails, and the key stays queued.
  const SignalHeld held(SIGTTIN);
  ssize_t got = ::read(descriptor, &byte, 1);
  if (got < 0 && errno == EAGAIN) {
    pollfd watch{descriptor, POLLIN, 0};
    if (poll(&watch, 1, -1) > 0) got = ::read(descriptor, &byte, 1);
  }
  // The key's other bytes (a cursor key's sequence, a letter's UTF-8) go with it, so that
  // none is left for the shell to read as keys of its own.
  if (got == 1) {
    std::string key(1, static_cast<char>(byte));
    readRestOfKey(descriptor, key);
  }
  if (lent) systemTerminalLayer.giveBackTerminalModes();
  return got == 1 ? byte : -1;
}

bool SystemKeyboard::terminalHungUp() {
  const int descriptor = tty.descriptor;
  if (descriptor < 0) return false;
  // A hung-up terminal reads as ready for ever (POLLHUP), and its queue cannot be asked
  // (EIO): no key will ever come from it.
  pollfd watch{descriptor, POLLIN, 0};
  if (poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  int count = 0;
  return ioctl(descriptor, FIONREAD, &count) != 0 && errno == EIO;
}

// Whether the system lets this process put bytes into the terminal's input queue
// (TIOCSTI). Asked with a bad address, so that a yes is EFAULT and nothing is put in;
// the raw system call keeps a sanitizer's check of that address out of it.
bool keysCanBePutBack([[maybe_unused]] int descriptor) {
#if VORAK_HAVE_TIOCSTI
  return syscall(SYS_ioctl, descriptor, TIOCSTI, nullptr) != 0 && errno == EFAULT;
#else
  return false;  // POSIX has no way to put a byte into a terminal's input queue
#endif
}

// Puts `bytes` back into the terminal's input queue, in their order, as far as the
// system lets it.
void putKeysBack([[maybe_unused]] int descriptor, [[maybe_unused]] std::string_view bytes) {
#if VORAK_HAVE_TIOCSTI
  for (const char byte : bytes) {
    if (ioctl(descriptor, TIOCSTI, &byte) != 0) break;
  }
#endif
}

void SystemKeyboard::readRestOfKey(int descriptor, std::string& key) {
  while (text::keyNeedsMore(key) && queuedKeyBytes() > 0) {
    char next = 0;
    if (retryOnInterrupt([&] { return ::read(descriptor, &next, 1); }) != 1) return;
    key += next;
  }
}

void SystemKeyboard::swallowReleasingKey(std::size_t queuedBefore) {
  const int descriptor = tty.descriptor;
  if (descriptor < 0) return;
  const std::size_t queued = queuedKeyBytes();
  if (queued <= queuedBefore) return;
  const SignalHeld held(SIGTTIN);
  // The first key that came after `queuedBefore` bytes is the releasing key (its bytes:
  // text/key_bytes.h); the keys in front of it and behind it stay queued.
  if (queuedBefore == 0) {
    // At the front of the queue: its bytes alone are read.
    char first = 0;
    if (retryOnInterrupt([&] { return ::read(descriptor, &first, 1); }) != 1) return;
    std::string key(1, first);
    readRestOfKey(descriptor, key);
    return;
  }
  // A queue cannot be read from the middle, so the keys in front are read too and put
  // back, and so are those behind it. Where the system does not allow that, the key stays
  // queued rather than an earlier one being lost.
  if (!keysCanBePutBack(descriptor)) return;
  std::string bytes(queued, '\0');
  const ssize_t got =
      retryOnInterrupt([&] { return ::read(descriptor, bytes.data(), bytes.size()); });
  if (got <= 0) return;
  const std::string_view read(bytes.data(), static_cast<std::size_t>(got));
  const std::size_t kept = std::min(queuedBefore, read.size());
  const std::size_t key = text::firstKeyLength(read.substr(kept));
  putKeysBack(descriptor, read.substr(0, kept));
  putKeysBack(descriptor, read.substr(kept + key));
}

void SystemPrinter::writePrinter(char byte) {
  if (!printerTried) {
    printerTried = true;
    // Non-blocking, so that a printer that is off line loses bytes instead of halting.
    printer = Descriptor(::open("/dev/lp0", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  }
  if (!printer) return;
  retryOnInterrupt([&] { return ::write(printer.get(), &byte, 1); });
}

Nanos SystemClock::monotonicNow() { return clockNow(); }

void SystemClock::waitForKeyOrDeadline(Nanos deadline) {
  const Nanos now = monotonicNow();
  if (deadline <= now) return;
  const Nanos remaining = std::min(deadline - now, longestWait);
  const int descriptor = tty.descriptor;
  if (descriptor >= 0 && systemKeyboardLayer.queuedKeyBytes() == 0) {
    pollfd watch{descriptor, POLLIN, 0};
    const int milliseconds = static_cast<int>((remaining + 999'999) / 1'000'000);
    // Returns at a new key byte, at a signal (EINTR) or at the time-out.
    if (poll(&watch, 1, milliseconds) > 0 &&
        (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      sleepFor(std::min(remaining, queuedKeySlice));  // a hung-up terminal reads as ready for ever
    }
    return;
  }
  // Old keys make the terminal read as ready, so look again in short slices.
  sleepFor(descriptor >= 0 ? std::min(remaining, queuedKeySlice) : remaining);
}

bool SystemTerminal::terminalSize(int& rows, int& columns) {
  if (tty.descriptor < 0) return false;
  winsize size{};
  if (ioctl(tty.descriptor, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

text::TerminalControls SystemTerminalKind::terminalControls() {
  return terminalControlsOf(std::getenv("TERM"), cfgetospeed(&tty.userModes));
}

bool SystemTerminalKind::localeIsUtf8() { return localeCodesetIsUtf8(); }

bool SystemTerminalKind::glyphInLocale(std::string_view utf8, std::string& converted) {
  return inLocaleCodeset(utf8, converted);
}

int SystemTerminal::terminalLineSpeed() {
  if (tty.descriptor < 0 || tty.baud <= 0 || tty.baud >= pacedBelowBaud) return 0;
  return tty.baud / 10;
}

namespace {

// The bytes the terminal still has to send, where the system tells (TIOCOUTQ); 0 where
// it does not, and the pacing then goes by the line's speed alone.
int bytesStillToSend([[maybe_unused]] int descriptor) {
  int queued = 0;
#if VORAK_HAVE_TIOCOUTQ
  if (ioctl(descriptor, TIOCOUTQ, &queued) != 0) return 0;
#endif
  return queued;
}

}  // namespace

Nanos SystemTerminal::terminalShownAt() {
  if (tty.descriptor < 0) return 0;
  Nanos shownAt = tty.pacedUntil;
  const int queued = tty.baud > 0 ? bytesStillToSend(tty.descriptor) : 0;
  if (queued > 0) {
    shownAt =
        std::max(shownAt, clockNow() + nanosForBytes(static_cast<std::size_t>(queued), tty.baud));
  }
  return shownAt;
}

bool SystemTerminal::dropQueuedTerminalOutput() {
  const int descriptor = tty.descriptor;
  if (descriptor < 0 || bytesStillToSend(descriptor) <= 0) return false;
  const SignalHeld held(SIGTTOU);
  if (tcflush(descriptor, TCOFLUSH) != 0) return false;
  // What was dropped may have ended inside an escape sequence.
  tty.writeCutShort = 1;
  tty.pacedUntil = 0;
  return true;
}

TerminalEvents SystemTerminal::takeTerminalEvents() {
  TerminalEvents events;
  if (resizeNoted != 0) {
    resizeNoted = 0;
    events.resized = true;
  }
  if (continueNoted != 0) {
    continueNoted = 0;
    events.continued = true;
  }
  return events;
}

bool SystemTerminal::terminalInForeground() {
  return tty.descriptor < 0 || inForeground(tty.descriptor);
}

void SystemTerminal::prepareEmergencyTerminalBytes(std::string_view bytes) {
  const int next = 1 - emergency.current;
  const std::size_t length = std::min(bytes.size(), sizeof emergency.bytes[0]);
  std::copy_n(bytes.data(), length, emergency.bytes[next]);
  emergency.length[next] = static_cast<std::sig_atomic_t>(length);
  emergency.current = next;
}

void giveBackTerminalInEmergency() noexcept {
  const int savedErrno = errno;
  const int descriptor = tty.descriptor;
  // Out of the foreground the terminal is the shell's: neither its modes nor its screen
  // are touched.
  if (descriptor >= 0 && inForeground(descriptor)) {
    if (tty.userModesSaved && tty.modesTakenOver) {
      setModes(descriptor, tty.userModes);
      tty.modesTakenOver = 0;
    }
    // Output held by the stop key would hold these bytes, and the process with them.
    restartOutput(descriptor);
    // Prepared by the console: CAN ends a sequence cut short, then the region, the
    // attributes, the cursor below the rows the run used, and shown.
    const int current = emergency.current;
    writeBounded(descriptor, emergency.bytes[current],
                 static_cast<std::size_t>(emergency.length[current]), giveBackPatience, false);
    tty.writeCutShort = 0;
  }
  errno = savedErrno;
}

}  // namespace vorak::platform
