// Standard streams and the process: the console tests, writes to standard output and
// error, the system's version, and the two ways the process ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/posix_errno.h"
#include "platform/posix_os.h"

namespace vorak::platform {
namespace {

// Writes all of `bytes` to `descriptor`: a write cut short by a signal, or a partial
// write, goes on with the rest; a descriptor left non-blocking by another program is
// waited on until it takes more. False when the system refuses the write.
bool writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        retryOnInterrupt([&] { return ::write(descriptor, bytes.data(), bytes.size()); });
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{descriptor, POLLOUT, 0};
      if (retryOnInterrupt([&] { return ::poll(&ready, 1, -1); }) < 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// The number at the front of `text`, with the count of its digits; stops at 9 digits.
int leadingNumber(std::string_view text, std::size_t& digits) {
  int value = 0;
  digits = 0;
  while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    ++digits;
  }
  return value;
}

}  // namespace

SystemVersion versionOfRelease(std::string_view release) {
  // A release that does not start "major.minor" still names a running system; it is
  // not refused for the form of its name.
  constexpr SystemVersion unknown{99, 99};
  std::size_t digits = 0;
  const int major = leadingNumber(release, digits);
  if (digits == 0 || digits >= release.size() || release[digits] != '.') return unknown;
  std::string_view rest = release.substr(digits + 1);
  // The minor number is read as hundredths, as DOS counts: "6" is 60, "10" is 10.
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') return unknown;
  int minor = (rest[0] - '0') * 10;
  if (rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9') minor += rest[1] - '0';
  return {major, minor};
}

void PosixOs::openClosedStandardStreams() {
  for (const int number : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(number, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and every lower one is open: it is `number`.
    const int opened = ::open("/dev/null", (number == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened != -1 && opened != number) ::close(opened);
  }
}

bool PosixOs::standardInputIsConsole() { return ::isatty(STDIN_FILENO) == 1; }

bool PosixOs::standardOutputIsConsole() { return ::isatty(STDOUT_FILENO) == 1; }

bool PosixOs::writeStandardOutput(std::string_view bytes) {
  return writeAll(STDOUT_FILENO, bytes);
}

bool PosixOs::writeStandardError(std::string_view bytes) {
  return writeAll(STDERR_FILENO, bytes);
}

Status PosixOs::answerOnStandardOutput(std::string_view text) {
  if (writeAll(STDOUT_FILENO, text)) return Status::ok;
  // writeAll gives up at once after the call that failed, which left errno set.
  return statusFromErrno(errno, Request::write);
}

SystemVersion PosixOs::systemVersion() {
  utsname names{};
  if (::uname(&names) != 0) return {99, 99};
  return versionOfRelease(names.release);
}

void PosixOs::exitProcess(int status) { std::exit(status); }

void PosixOs::exitByInterrupt() { PosixOs::exitBySignal(SIGINT); }

void PosixOs::exitBySignal(int signal) { endBySignal(signal); }

}  // namespace vorak::platform
