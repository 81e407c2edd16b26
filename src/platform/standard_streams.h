// The standard streams: whether each is the console, and the writes to standard output
// and error, which no stalled reader holds. The system's layer is in posix_process.cpp.
#pragma once

#include <string_view>

#include "platform/layer.h"
#include "platform/status.h"

namespace vorak::platform {

// The standard streams.
class StandardStreams {
 public:
  virtual ~StandardStreams() = default;

  // Opens /dev/null as each of descriptors 0, 1 and 2 that is closed (for reading as 0,
  // for writing as 1 and 2), so that no file of the run can take their numbers.
  virtual void openClosedStandardStreams() = 0;
  // Whether standard input is a terminal.
  virtual bool standardInputIsConsole() = 0;
  // Whether standard output is a terminal.
  virtual bool standardOutputIsConsole() = 0;
  // Whether standard error is a terminal (text written there reaches the screen).
  virtual bool standardErrorIsConsole() = 0;
  // Writes to standard output; false when the write failed or gave up. A stream that can
  // make a write wait (a pipe, a FIFO, a terminal) stays blocking, as the shell shares
  // it, and waits for room in slices: while the break or an end request from outside
  // waits to be taken the write gives up, and once an end is under way (startEnding) it
  // gives up after a bounded wait without progress, so that no stalled reader holds the
  // program.
  virtual bool writeStandardOutput(std::string_view bytes) = 0;
  // Writes to standard error, as writeStandardOutput writes; false when it failed.
  virtual bool writeStandardError(std::string_view bytes) = 0;
  // Why the last write to standard output that failed failed, with the system's reason
  // ("Broken pipe"); Status::ok where none failed, or where it gave up waiting.
  virtual Status lastOutputRefusal() = 0;
  // An end of the program is under way: from now on writes to standard output and error
  // wait for a reader only a bounded time.
  virtual void startEnding() = 0;
  // Writes an answer to the command line (the usage or version text) to standard output,
  // before start-up: ok, or the refusal with the system's reason, which the program's
  // complaint gives.
  virtual Status answerOnStandardOutput(std::string_view text) = 0;
};

template <>
StandardStreams* InForce<StandardStreams>::slot;

// The standard streams in force.
inline StandardStreams& standardStreams() { return InForce<StandardStreams>::layer(); }

// The system's own.
StandardStreams& systemStandardStreams();

}  // namespace vorak::platform
