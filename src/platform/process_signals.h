// The process's signals as signal_list.h sorts them, taken over at start-up and given
// back at the end. The system's layer is in posix_signals.cpp.
#pragma once

#include "platform/layer.h"

namespace vorak::platform {

// The signals of the process.
class ProcessSignals {
 public:
  virtual ~ProcessSignals() = default;

  // Takes over the process-wide signals as signal_list.h sorts them: an integer divide
  // error ends with the lowest layer's R6003 report and status 255; SIGTERM, SIGHUP, the
  // real-time signals and every other signal that asks a program to end from outside
  // are noted as end requests (requests.h), the first one fixing the signal the process
  // ends by; SIGABRT, the signals of a broken program and an uncaught exception put the
  // terminal back before the process ends by its signal, taking the signal's default
  // action; a write past the file size limit or to a closed pipe fails as a write
  // instead of ending the process.
  virtual void takeOverProcessSignals() = 0;
  // Gives those signals and the terminate handler back as they were before.
  virtual void giveBackProcessSignals() = 0;
  // Holds back every signal for the rest of the process, once its end is decided and
  // before the handlers are given back: nothing that comes now changes how it ends (an
  // end by a signal lets its own signal through).
  virtual void holdSignalsUntilExit() = 0;
};

template <>
ProcessSignals* InForce<ProcessSignals>::slot;

// The process's signals as in force.
inline ProcessSignals& processSignals() { return InForce<ProcessSignals>::layer(); }

// The system's own.
ProcessSignals& systemProcessSignals();

}  // namespace vorak::platform
