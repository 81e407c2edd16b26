// Requests noted at signal time: the keys of the keyboard watch (the break, the halt, the
// printer echo) and the ends asked for from outside, which the run takes before its next
// statement. The system's layer is in posix_signals.cpp.
#pragma once

#include <csignal>

#include "platform/layer.h"

namespace vorak::platform {

// The keyboard watch and the requests.
class Requests {
 public:
  virtual ~Requests() = default;

  // Puts the handlers of the interrupt, suspend and quit keys in place.
  virtual void installKeyboardWatch() = 0;
  // Gives the handlers of those keys back to their dispositions before the install.
  virtual void removeKeyboardWatch() = 0;
  // Whether any request (break, halt, printer echo, an end) is waiting.
  virtual bool requestPending() = 0;
  // Takes a pending break request; true when there was one.
  virtual bool takeBreakRequest() = 0;
  // Takes a pending halt request; true when there was one.
  virtual bool takeHaltRequest() = 0;
  // Takes a pending printer echo switch; true when there was one.
  virtual bool takeEchoRequest() = 0;
  // Whether a break or an end request from outside is pending, without taking it.
  virtual bool breakPending() = 0;
  // Takes a pending end request from outside: the number of the signal that asked the
  // program to end (SIGTERM, SIGHUP and the others of its kind), or 0 when none.
  virtual int takeEndRequest() = 0;

  // Whether a request may be waiting, for the check before every statement: one look at
  // a flag. False means that requestPending() is false too; true means ask it.
  bool mayBePending() const { return mayBePending_ != 0; }

 protected:
  // A layer that keeps the flag itself (the system's, at signal time) starts it clear;
  // any other leaves it set, so that every statement check asks it.
  explicit constexpr Requests(bool keepsFlag = false) : mayBePending_(keepsFlag ? 0 : 1) {}

  volatile std::sig_atomic_t mayBePending_;
};

template <>
Requests* InForce<Requests>::slot;

// The requests in force.
inline Requests& requests() { return InForce<Requests>::layer(); }

// Whether a request may be waiting in the layer in force: the statement check's one look.
inline bool requestMayBePending() { return requests().mayBePending(); }

// The system's own.
Requests& systemRequests();

}  // namespace vorak::platform
