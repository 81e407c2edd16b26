// The printer that the printer echo writes to, /dev/lp0. The system's layer is in
// posix_terminal.cpp.
#pragma once

#include "platform/layer.h"

namespace vorak::platform {

// The printer.
class Printer {
 public:
  virtual ~Printer() = default;

  // Sends one byte to the printer; dropped without a word when there is none.
  virtual void writePrinter(char byte) = 0;
};

template <>
Printer* InForce<Printer>::slot;

// The printer in force.
inline Printer& printer() { return InForce<Printer>::layer(); }

// The system's own.
Printer& systemPrinter();

}  // namespace vorak::platform
