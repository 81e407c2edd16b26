// The console's state, shared by the sources of the console service alone (console.cpp,
// redirected_output.cpp, timed_pause.cpp): the grid, the view's shadow, the redirected
// output waiting and the switches of the run. Callers use console.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "screen/screen_grid.h"
#include "screen/terminal_view.h"

namespace vorak::services::detail {

using platform::Nanos;

// Shortest time between two frames while output streams: at most 25 frames a second.
constexpr Nanos frameInterval = 40'000'000;

// Redirected output is written when this much is waiting, or at a sync point.
constexpr std::size_t outputFlushSize = 16 * 1024;

// Redirected output not yet written. Its storage is kept for the run and grows only for
// a text longer than it has ever held.
class PendingOutput {
 public:
  // The bytes waiting.
  std::string_view bytes() const { return {storage_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // Room for at least `count` more bytes: the place to write them; `commit` then says how
  // many were written.
  char* room(std::size_t count) {
    if (capacity_ - size_ < count) grow(size_ + count);
    return storage_.get() + size_;
  }
  // Adds the `end - storage` bytes written at `room`.
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - storage_.get()); }

 private:
  void grow(std::size_t least) {
    const std::size_t capacity = std::max({least, 2 * capacity_, outputFlushSize + 4096});
    std::unique_ptr<char[]> storage(new char[capacity]);
    if (size_ != 0) std::memcpy(storage.get(), storage_.get(), size_);
    storage_ = std::move(storage);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> storage_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The console's state: the grid, the view's shadow and the switches of the run.
struct ConsoleState {
  screen::ScreenGrid grid;
  screen::TerminalView view;
  bool terminal = false;           // a controlling terminal is open: keys are seen there
  bool drawn = false;              // the grid is shown on it (it can be addressed)
  bool outOfForeground = false;    // another process group has the terminal: nothing drawn
  int lineSpeed = 0;               // bytes a second of a paced (serial) line; 0: not paced
  int emergencyRow = -1;           // the terminal row the emergency bytes were prepared for
  bool nextTextFirst = false;      // the next text through the system goes before any cell
  bool redirected = false;         // printLine writes to standard output instead of the grid
  bool plainTerminalText = false;  // ... which is a terminal that cannot be addressed
  bool used = false;               // a screen operation ran since start
  bool released = false;           // another program has the screen (a command call)
  bool restored = false;           // the screen was given back at the end
  bool echo = false;               // the printer echo
  // Where text through the system left the terminal's cursor; the next such text goes
  // on from there unless a screen operation ran in between.
  bool systemCursorValid = false;
  screen::Position systemCursor;
  PendingOutput pendingOutput;  // redirected output not yet written
  bool outputLost = false;      // a write of redirected output failed
  // Without a terminal: the size of pendingOutput at which it is looked at next.
  std::size_t nextOutputLookAt = 0;
  int outputColumn = 1;   // column on the redirected output, for the fit rule
  std::string frame;      // the frame being built, kept to reuse its storage
  Nanos nextFrameAt = 0;  // no frame before this while output streams
};

// The one console of the process.
[[gnu::always_inline]] inline ConsoleState& console() {
  static ConsoleState state;
  return state;
}

// A sync point: the redirected output written and the terminal brought in step
// (console.cpp).
void sync(ConsoleState& state);

// Waits, letting every request through, until the terminal has received what was sent
// to it (console.cpp).
void waitUntilShown(ConsoleState& state);

// At a tick of a wait: a resize, a continue or a return to the foreground is taken, and
// the terminal drawn again where it needs it (console.cpp).
void terminalTick(ConsoleState& state);

// Writes the redirected output that is waiting; a failed write is dropped, and noted
// (redirected_output.cpp).
void flushOutput(ConsoleState& state);

// Without a terminal, redirected output that has grown to `nextOutputLookAt`: written
// when a block of it is waiting or the frame interval has passed (redirected_output.cpp).
void lookAtOutput(ConsoleState& state);

// printLine on a redirected standard output (redirected_output.cpp).
void printRedirected(ConsoleState& state, std::string_view text);

// printLine on a terminal that cannot be addressed (redirected_output.cpp).
void printPlain(ConsoleState& state, std::string_view text);

}  // namespace vorak::services::detail
