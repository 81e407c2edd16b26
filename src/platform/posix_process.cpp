// The standard streams of the system's layer (standard_streams.h): the console tests
// and the writes to standard output and error, which no stalled reader holds; and of the
// process (process.h), the system's version and the ways the process ends.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/end_by_signal.h"
#include "platform/posix_errno.h"
#include "platform/requests.h"
#include "platform/standard_streams.h"
#include "platform/system_process.h"

namespace vorak::platform {
namespace {

// How long a write to a standard stream waits for room without any byte going out,
// once an end is under way, before it gives up; a stream it gave up on once gets no
// further wait in that end.
constexpr Nanos endPatience = 400'000'000;
// Longest single wait for room, so that a request noted just before the wait began is
// seen soon all the same.
constexpr int roomSliceMilliseconds = 100;

// Whether an end is under way, and the standard streams (by descriptor) that a write of
// the end gave up on.
bool ending = false;
bool gaveUpAtTheEnd[3] = {};

// Now on the monotonic clock.
Nanos clockNow() { return systemClock().monotonicNow(); }

// Whether a write to `descriptor` can wait for a reader: a pipe, a FIFO, a socket or a
// terminal. A file or a device such as /dev/null takes the bytes as they come.
bool mayWait(int descriptor) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return true;
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || ::isatty(descriptor) == 1;
}

// Writes all of `bytes` to the standard stream `descriptor`. A file or a device takes
// them as they come, a write cut short by a signal or a partial write going on with the
// rest. A stream that can wait is waited on in poll, never in the write itself: after
// poll finds room, a write of at most PIPE_BUF bytes takes what fits without waiting (on
// a pipe it takes them all), so each wait ends at its slice and the next look at the
// requests. There the write gives up while the break or an end request waits, and, once
// an end is under way, when no byte went out for endPatience. False when it did not all
// go out, with errno set by the call that failed where one did.
bool writeAll(int descriptor, std::string_view bytes) {
  if (!mayWait(descriptor)) {
    while (!bytes.empty()) {
      const ssize_t written =
          retryOnInterrupt([&] { return ::write(descriptor, bytes.data(), bytes.size()); });
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }
  bool& gaveUp = gaveUpAtTheEnd[descriptor];
  Nanos giveUpAt = ending ? clockNow() + (gaveUp ? 0 : endPatience) : 0;
  while (!bytes.empty()) {
    if (systemRequests().breakPending()) return false;
    pollfd room{descriptor, POLLOUT, 0};
    int slice = roomSliceMilliseconds;
    if (ending) {
      const Nanos left = giveUpAt - clockNow();
      slice = static_cast<int>(std::clamp<Nanos>((left + 999'999) / 1'000'000, 0, slice));
    }
    const int ready = ::poll(&room, 1, slice);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      if (ending && clockNow() >= giveUpAt) {
        gaveUp = true;
        return false;
      }
      continue;
    }
    // Room, or an error or hang-up that the write then reports.
    const ssize_t written =
        ::write(descriptor, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      if (ending) giveUpAt = clockNow() + endPatience;
      continue;
    }
    // A descriptor left non-blocking by another program answers EAGAIN where room ran
    // out after all; a signal may cut the write short before any byte went out.
    if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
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

class SystemStandardStreams final : public StandardStreams {
 public:
  void openClosedStandardStreams() override;
  bool standardInputIsConsole() override;
  bool standardOutputIsConsole() override;
  bool standardErrorIsConsole() override;
  bool writeStandardOutput(std::string_view bytes) override;
  bool writeStandardError(std::string_view bytes) override;
  Status lastOutputRefusal() override { return outputRefusal_; }
  void startEnding() override;
  Status answerOnStandardOutput(std::string_view text) override;

 private:
  Status outputRefusal_;
};

constinit SystemStandardStreams systemStandardStreamsLayer;
constinit SystemProcess systemProcessLayer;

}  // namespace

template <>
constinit StandardStreams* InForce<StandardStreams>::slot = &systemStandardStreamsLayer;
template <>
constinit Process* InForce<Process>::slot = &systemProcessLayer;

StandardStreams& systemStandardStreams() { return systemStandardStreamsLayer; }

Process& systemProcess() { return systemProcessLayer; }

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

void SystemStandardStreams::openClosedStandardStreams() {
  for (const int number : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(number, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and every lower one is open: it is `number`, and
    // stays open as that stream for the rest of the process.
    Descriptor opened(
        ::open("/dev/null", (number == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY));
    if (opened.get() == number) opened.release();
  }
}

bool SystemStandardStreams::standardInputIsConsole() { return ::isatty(STDIN_FILENO) == 1; }

bool SystemStandardStreams::standardOutputIsConsole() { return ::isatty(STDOUT_FILENO) == 1; }

bool SystemStandardStreams::standardErrorIsConsole() { return ::isatty(STDERR_FILENO) == 1; }

bool SystemStandardStreams::writeStandardOutput(std::string_view bytes) {
  errno = 0;
  if (writeAll(STDOUT_FILENO, bytes)) return true;
  // A write that gave up waiting leaves errno as it was: no refusal of the system's.
  if (errno != 0) outputRefusal_ = statusFromErrno(errno, Request::write);
  return false;
}

bool SystemStandardStreams::writeStandardError(std::string_view bytes) {
  return writeAll(STDERR_FILENO, bytes);
}

void SystemStandardStreams::startEnding() { ending = true; }

Status SystemStandardStreams::answerOnStandardOutput(std::string_view text) {
  // The answer is the program's last act: a reader that has gone is a write error the
  // caller is told of, as a full disk is, not an end by SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  if (writeAll(STDOUT_FILENO, text)) return Status::ok;
  // writeAll gives up at once after the call that failed, which left errno set.
  return statusFromErrno(errno, Request::write);
}

SystemVersion SystemProcess::systemVersion() {
  utsname names{};
  if (::uname(&names) != 0) return {99, 99};
  return versionOfRelease(names.release);
}

void SystemProcess::exitProcess(int status) { std::exit(status); }

void SystemProcess::exitByInterrupt() { endBySignal(SIGINT); }

void SystemProcess::exitBySignal(int signal) { endBySignal(signal); }

}  // namespace vorak::platform
