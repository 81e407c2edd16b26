// The controlling terminal as the console draws on it: its modes, its output and the
// pace of its line, its size, whose it is, and the bytes that put it back in a hurry.
// The system's layer is in posix_terminal.cpp.
#pragma once

#include <string_view>

#include "platform/clock.h"
#include "platform/layer.h"

namespace vorak::platform {

// What happened to the terminal since it was last asked: a new size (SIGWINCH), a
// continue after a stop (SIGCONT).
struct TerminalEvents {
  bool resized = false;
  bool continued = false;
};

// The terminal.
class Terminal {
 public:
  virtual ~Terminal() = default;

  // Opens the controlling terminal, if the process has one; false when it has none.
  virtual bool openTerminal() = 0;
  // Writes bytes to the terminal, waiting a bounded time for room (and no longer once a
  // request is noted); false when they did not all go out, and the terminal's picture is
  // then unknown. Other failures are dropped.
  virtual bool writeTerminal(std::string_view bytes) = 0;
  // Restarts output that the stop key (Ctrl+S) held, so that what is written next reaches
  // the terminal: for the bytes that give the terminal back.
  virtual void restartTerminalOutput() = 0;
  // Non-canonical mode without echo, so that typed keys stay queued and unread.
  virtual void takeOverTerminalModes() = 0;
  // Puts the user's terminal modes back (as they were at openTerminal).
  virtual void giveBackTerminalModes() = 0;
  // The terminal's size in rows and columns; false when there is none or it cannot tell.
  virtual bool terminalSize(int& rows, int& columns) = 0;
  // Whether the process is in the terminal's foreground process group; true without a
  // terminal. Out of it, the terminal modes are neither taken nor given back.
  virtual bool terminalInForeground() = 0;
  // Takes the resizes and continues noted since the last call.
  virtual TerminalEvents takeTerminalEvents() = 0;
  // The bytes that the emergency give-back (terminal_give_back.h) sends after the modes,
  // prepared ahead since a signal handler cannot build them; at most 255 bytes.
  virtual void prepareEmergencyTerminalBytes(std::string_view bytes) = 0;
  // Bytes a second of a terminal line slower than 38400 baud (a serial line), whose
  // output the console paces; 0 for a faster one, and for a pty, which reports 38400.
  virtual int terminalLineSpeed() = 0;
  // When the terminal will have received all that was written to it, as far as the line
  // tells (TIOCOUTQ) or its speed says; no later than now when it has.
  virtual Nanos terminalShownAt() = 0;
  // Drops output that the line still holds for the terminal, where it holds any and can
  // drop it (tcflush); the next write then begins with CAN. True when some was dropped.
  virtual bool dropQueuedTerminalOutput() = 0;
};

template <>
Terminal* InForce<Terminal>::slot;

// The terminal in force.
inline Terminal& terminal() { return InForce<Terminal>::layer(); }

// The system's own.
Terminal& systemTerminal();

}  // namespace vorak::platform
