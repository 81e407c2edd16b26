// A whole run of VORAK (start-up and the run sequence) in a forked child process, under
// the fault layer (fault_os.h) with at most one fault planned, its fake clock (so the
// notice's pause costs nothing) and the real vorak-cmd as the command interpreter. The services
// keep their state in module tables, so each run gets a fresh process; the parent learns how it
// ended, what it wrote, which planned faults it met and which descriptors it left open.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fault_os.h"

namespace vorak::testing {

// A request noted as if a signal had come: `signal` (SIGINT for the break key, or one of
// the end requests from outside) is pending at the `nth` statement check after the list
// was opened for output.
struct PlannedRequest {
  int signal = 0;
  int nth = 1;
};

// What another program does while the filter writes the list: once write `block` of the
// list's channel (counting from 1) is done, `change` runs, and `signal`, where it is not
// 0, is then noted as a request from outside, taken at the next statement check.
struct PlannedChange {
  int block = 1;
  std::function<void()> change;
  int signal = 0;
};

// How the child's run went.
struct ChildRun {
  bool ended = false;                       // the run ended through exitProcess or exitByInterrupt
  int status = -1;                          // the status it asked for
  bool byInterrupt = false;                 // it ended as an interrupted program ends
  int bySignal = 0;                         // the signal it ended by (other than SIGINT), or 0
  bool requestMet = false;                  // the planned request was noted and the run got to it
  bool changeMade = false;                  // the planned change was made
  std::string failure;                      // how the child failed otherwise (signal, exception)
  std::string standardOutput;               // what it wrote to standard output
  std::string standardError;                // what it wrote to standard error
  std::vector<MetFault> met;                // the planned refusals it met, in order
  std::array<int, faultCallKinds> calls{};  // calls of each kind, refused ones included
  std::string descriptorsLeft;              // descriptors open after the run that were not before
};

// Runs start-up and the run sequence in a forked child, in the current directory, under
// the fault layer with `fault` planned (none when empty), `request` noted when it is due,
// `change` made when it is due and the layer's reads delivering `readSizes` (none: whole
// blocks). The environment holds only COMSPEC=`interpreter` when that is given; without
// it the interpreter is the default, the built vorak-cmd.
ChildRun runWholeRunInChild(const std::optional<Fault>& fault, const std::string& interpreter = {},
                            const std::optional<PlannedRequest>& request = {},
                            const std::optional<PlannedChange>& change = {},
                            const ReadSizes& readSizes = {});

}  // namespace vorak::testing
