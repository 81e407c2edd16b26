// A whole run of VORAK (start-up and the run sequence) in a forked child process, under
// a platform layer that can refuse the Nth call of one kind, with a clock that jumps to
// every deadline (so the notice's pause costs nothing) and the real vorak-cmd as the
// command interpreter. The services keep their state in module tables, so each run gets
// a fresh process; the parent learns how it ended, what it wrote, which planned faults
// it met and which descriptors it left open.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/test_os.h"

namespace vorak::testing {

// The kinds of OS call a run makes that a fault can be put on.
enum class RunCall {
  openForReading,
  openForWriting,
  createFile,
  readFile,
  writeFile,
  truncateFile,
  closeFile,
  currentDirectory,
  runProgram,
  fileIdentity,
  compareFiles,
};
inline constexpr std::size_t runCallKinds = 11;

// The name of a call kind, for messages.
const char* callName(RunCall call);

// What the refused call answers.
enum class RunFault {
  diskFull,          // ENOSPC: no room (on an open or create: no directory entry)
  shortWrite,        // a write that really stores half the bytes, then says the disk is full
  accessDenied,      // EACCES
  deviceIoError,     // EIO
  sharingViolation,  // another program holds the file under a sharing restriction
  lockViolation,     // another program holds a lock on the file
  spawnNoMemory,     // the interpreter cannot be started for lack of memory
  spawnRefused,      // the interpreter cannot be started for any other reason
  answerNo,          // a question about files answers no, as when its stat or read fails
};

// The name of a fault, for messages.
const char* faultName(RunFault fault);

// One planned refusal: call `nth` of kind `call` (and, persistent, every later one).
struct PlannedFault {
  RunCall call = RunCall::readFile;
  RunFault fault = RunFault::deviceIoError;
  int nth = 1;
  bool persistent = false;
};

// A request noted as if a signal had come: `signal` (SIGINT for the break key, or one of
// the end requests from outside) is pending at the `nth` statement check after the list
// was opened for output.
struct PlannedRequest {
  int signal = 0;
  int nth = 1;
};

// A refusal the run met: the call, the path it named (for calls on a handle, the path
// the handle was opened with), and whether it was the close of a file just created.
struct MetFault {
  RunCall call = RunCall::readFile;
  std::string path;
  bool closeAfterCreate = false;
};

// How the child's run went.
struct ChildRun {
  bool ended = false;             // the run ended through exitProcess or exitByInterrupt
  int status = -1;                // the status it asked for
  bool byInterrupt = false;       // it ended as an interrupted program ends
  int bySignal = 0;               // the signal it ended by (other than SIGINT), or 0
  bool requestMet = false;        // the planned request was noted and the run got to it
  std::string failure;            // how the child failed otherwise (signal, exception)
  std::string standardOutput;     // what it wrote to standard output
  std::string standardError;      // what it wrote to standard error
  std::vector<MetFault> met;      // the planned refusals it met, in order
  std::array<int, runCallKinds> calls{};  // calls of each kind, refused ones included
  std::string descriptorsLeft;    // descriptors open after the run that were not before
};

// Runs start-up and the run sequence in a forked child, in the current directory, under
// the fault layer with `fault` planned (none when empty) and `request` noted when it is
// due. The environment holds only COMSPEC=`interpreter` when that is given; without it
// the interpreter is the default, the built vorak-cmd.
ChildRun runWholeRunInChild(const std::optional<PlannedFault>& fault,
                            const std::string& interpreter = {},
                            const std::optional<PlannedRequest>& request = {});

}  // namespace vorak::testing
