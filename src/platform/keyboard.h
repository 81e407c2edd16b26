// The keys: the terminal's input queue, seen by its byte count and read only at the
// halt and the prompt. The system's layer is in posix_terminal.cpp.
#pragma once

#include <cstddef>

#include "platform/layer.h"

namespace vorak::platform {

// The key queue.
class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Whether a keyboard is there: a controlling terminal is open.
  virtual bool hasKeyboard() = 0;
  // Number of bytes waiting in the terminal's input queue.
  virtual std::size_t queuedKeyBytes() = 0;
  // Empties the terminal's input queue (the type-ahead).
  virtual void discardTypeAhead() = 0;
  // Reads one key without echo, waiting for it, and answers its first byte (the rest of a
  // key of several bytes, an escape or a UTF-8 sequence, is read with it); -1 when there
  // is no keyboard.
  virtual int readKey() = 0;
  // Whether the terminal has hung up (or gone), so that no key will ever come from it.
  virtual bool terminalHungUp() = 0;
  // Takes off the queue the first key that arrived after its first `queuedBefore` bytes
  // (its bytes: one, or one escape or UTF-8 sequence), leaving the keys in front of it and
  // behind it queued; where there are keys in front and the system cannot put them back
  // after reading them, the key stays queued too.
  virtual void swallowReleasingKey(std::size_t queuedBefore) = 0;
};

template <>
Keyboard* InForce<Keyboard>::slot;

// The keyboard in force.
inline Keyboard& keyboard() { return InForce<Keyboard>::layer(); }

// The system's own.
Keyboard& systemKeyboard();

}  // namespace vorak::platform
