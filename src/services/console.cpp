// The text console: the screen grid, its view on the controlling terminal, the output
// to a redirected standard output and the timed pause.
//
// The grid is the truth. The view brings the terminal in step with it at the sync
// points (syncConsole, a pause, lending the screen, text through the system, the end)
// and, while output streams, at most once per frame interval, so that the work never
// waits on the terminal line by line: printLine looks at the clock, and draws only
// when a frame interval has passed since the last frame. Without a terminal there are no
// frames: redirected output is written when a block of it is waiting, or when the frame
// interval has passed at one of the clock looks made every few KiB of output.
#include "services/console.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/os.h"
#include "platform/terminal_view.h"
#include "services/control_scan.h"
#include "services/run_error.h"

namespace vorak {
namespace {

using platform::Nanos;
using platform::os;

// Shortest time between two frames while output streams: at most 25 frames a second.
constexpr Nanos frameInterval = 40'000'000;

// Redirected output is written when this much is waiting, or at a sync point.
constexpr std::size_t outputFlushSize = 16 * 1024;

// Without a terminal, the clock is looked at once this much more redirected output is
// waiting than at the last look.
constexpr std::size_t outputClockLookSize = 2 * 1024;

// The PC timer: 1,193,182 counts a second, one tick every 65,536 counts.
constexpr std::int64_t timerCountsPerSecond = 1'193'182;
constexpr std::int64_t timerCountsPerTick = 65'536;
constexpr std::int64_t nanosPerSecond = 1'000'000'000;

// The number of the tick period that `time` falls in (ticks fall on whole multiples).
std::int64_t tickAt(Nanos time) {
  return static_cast<std::int64_t>(static_cast<__int128>(time) * timerCountsPerSecond /
                                   (static_cast<__int128>(timerCountsPerTick) * nanosPerSecond));
}

// The moment of tick `tick`, rounded up to a whole nanosecond.
Nanos timeOfTick(std::int64_t tick) {
  const __int128 scaled = static_cast<__int128>(tick) * timerCountsPerTick * nanosPerSecond;
  return static_cast<Nanos>((scaled + timerCountsPerSecond - 1) / timerCountsPerSecond);
}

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
  ScreenGrid grid;
  platform::TerminalView view;
  bool terminal = false;    // a controlling terminal is open: the grid is shown there
  bool redirected = false;  // printLine writes to standard output instead of the grid
  bool used = false;        // a screen operation ran since start
  bool released = false;    // another program has the screen (a command call)
  bool restored = false;    // the screen was given back at the end
  bool echo = false;        // the printer echo
  // Where text through the system left the terminal's cursor; the next such text goes
  // on from there unless a screen operation ran in between.
  bool systemCursorValid = false;
  Position systemCursor;
  PendingOutput pendingOutput;  // redirected output not yet written
  bool outputLost = false;      // a write of redirected output failed
  // Without a terminal: the size of pendingOutput at which it is looked at next.
  std::size_t nextOutputLookAt = 0;
  int outputColumn = 1;       // column on the redirected output, for the fit rule
  std::string frame;          // the frame being built, kept to reuse its storage
  Nanos nextFrameAt = 0;      // no frame before this while output streams
};

[[gnu::always_inline]] inline ConsoleState& console() {
  static ConsoleState state;
  return state;
}

// Writes the redirected output that is waiting; a failed write is dropped, and noted.
void flushOutput(ConsoleState& state) {
  state.nextOutputLookAt = 0;
  if (state.pendingOutput.empty()) return;
  if (!os().writeStandardOutput(state.pendingOutput.bytes())) state.outputLost = true;
  state.pendingOutput.clear();
}

// The frame that the console's state asks for: the cursor hidden from the first screen
// operation on, shown while another program has the screen and after the end.
platform::FrameRequest frameRequest(const ConsoleState& state) {
  platform::FrameRequest request;
  request.cursorAt = state.grid.printPosition();
  if (state.used) {
    request.cursor = state.released || state.restored ? platform::CursorRequest::shown
                                                       : platform::CursorRequest::hidden;
  }
  return request;
}

// Takes the grid's changes and, with a terminal, sends the frame that shows them.
void sendFrame(ConsoleState& state, const platform::FrameRequest& request) {
  const GridChanges changes = state.grid.takeChanges();
  if (!state.terminal) return;
  int rows = 0;
  int columns = 0;
  if (os().terminalSize(rows, columns)) state.view.setTerminalSize(rows, columns);
  state.frame.clear();
  state.view.render(state.grid, changes, request, state.frame);
  // A frame that could not all go out in time leaves the terminal showing something
  // nobody knows: the next frame draws everything again.
  if (!state.frame.empty() && !os().writeTerminal(state.frame)) state.view.forgetScreen();
  state.nextFrameAt = os().monotonicNow() + frameInterval;
}

// A sync point: the redirected output written and the terminal brought in step.
void sync(ConsoleState& state) {
  flushOutput(state);
  sendFrame(state, frameRequest(state));
}

// Without a terminal, redirected output that has grown to `nextOutputLookAt`: written
// when a block of it is waiting, or when the frame interval has passed since it was last
// written, which the clock tells; otherwise the next look comes a few KiB later.
[[gnu::noinline]] void lookAtOutput(ConsoleState& state) {
  const std::size_t waiting = state.pendingOutput.size();
  if (waiting >= outputFlushSize) {
    flushOutput(state);
    return;
  }
  const Nanos now = os().monotonicNow();
  if (now >= state.nextFrameAt) {
    flushOutput(state);
    state.nextFrameAt = now + frameInterval;
    return;
  }
  state.nextOutputLookAt = std::min(waiting + outputClockLookSize, outputFlushSize);
}

// With a terminal: a frame when the frame interval has passed.
void frameIfDue(ConsoleState& state) {
  if (os().monotonicNow() < state.nextFrameAt) {
    if (state.pendingOutput.size() >= outputFlushSize) flushOutput(state);
    return;
  }
  flushOutput(state);
  sendFrame(state, frameRequest(state));
}

// After output while it streams. Without a terminal there are no frames: only the
// redirected output, looked at once it has grown by a few KiB.
inline void streamed(ConsoleState& state) {
  if (state.terminal) {
    frameIfDue(state);
  } else if (!state.pendingOutput.empty() &&
             state.pendingOutput.size() >= state.nextOutputLookAt) {
    lookAtOutput(state);
  }
}

// Notes that a screen operation runs.
void beginScreenOperation(ConsoleState& state) {
  state.used = true;
  state.systemCursorValid = false;
}

// Copies the text [from, end) to `to` by the rules of redirected output: CR and LF each
// as CR LF, NUL dropped, every other byte as it is; returns the end of what it wrote.
inline char* copyRedirected(char* to, const char* from, const char* end) {
  // The runs between CR, LF and NUL go out in one piece each; all three are control
  // bytes, and the other control bytes are written like any other byte.
  const char* run = from;
  auto copyRun = [&](const char* upTo) {
    const auto size = static_cast<std::size_t>(upTo - run);
    if (size != 0) std::memcpy(to, run, size);
    to += size;
  };
  for (const char* at = run;; ++at) {
    at = firstControlByte(at, end);
    if (at == end) break;
    const char byte = *at;
    if (byte != '\r' && byte != '\n' && byte != '\0') continue;
    copyRun(at);
    if (byte != '\0') {
      *to++ = '\r';
      *to++ = '\n';
    }
    run = at + 1;
  }
  copyRun(end);
  return to;
}

// Bytes that copyRedirectedFast may write past the end of what it writes.
constexpr std::size_t copySpill = 16;

// copyRedirected, 16 bytes a step where SSE2 is there: each piece is stored as it is
// and then looked at, so that the text is read once; it is there because the filter runs
// about 1 % faster with it than with copyRedirected alone (bench/compare_builds.py). May
// write up to `copySpill` bytes past the end of what it writes.
inline char* copyRedirectedFast(char* to, const char* from, const char* end) {
#if defined(__SSE2__)
  // From here on each byte has gone out as itself, so that what was written from here
  // is a copy of what was read.
  const char* copiedFrom = from;
  while (end - from >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    const std::uint32_t mask = controlMaskOf16(bytes);
    if (mask == 0) {
      from += 16;
      to += 16;
      continue;
    }
    const auto plain = static_cast<std::size_t>(std::countr_zero(mask));
    from += plain;
    to += plain;
    const char byte = *from++;
    if (byte == '\r' || byte == '\n') {
      *to++ = '\r';
      *to++ = '\n';
      copiedFrom = from;
    } else if (byte == '\0') {
      copiedFrom = from;
    } else {
      *to++ = byte;
    }
  }
  // Fewer than 16 bytes left: the 16 that end at `end`, when those in front of the rest
  // went out as themselves and the rest holds no control byte.
  if (from != end && end - copiedFrom >= 16) {
    const char* const last = end - 16;
    const auto done = static_cast<std::size_t>(from - last);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
    if ((controlMaskOf16(bytes) >> done) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to - done), bytes);
      return to + (end - from);
    }
  }
#endif
  return copyRedirected(to, from, end);
}

// printLine on a redirected standard output: CR and LF each as CR LF, NUL dropped.
void printRedirected(ConsoleState& state, std::string_view text) {
  // At most: the line end of the fit rule, each byte as two, the closing line end, and
  // what the copy may write past its end.
  char* to = state.pendingOutput.room(2 * text.size() + 4 + copySpill);
  const long room = ScreenGrid::pastEdge - state.outputColumn;
  if (state.outputColumn > 1 && static_cast<long>(text.size()) > room) {
    *to++ = '\r';
    *to++ = '\n';
    state.outputColumn = 1;
  }
  to = copyRedirectedFast(to, text.data(), text.data() + text.size());
  *to++ = '\r';
  *to++ = '\n';
  state.pendingOutput.commit(to);
  state.outputColumn = 1;
}

// Raises 5 when `value` is given and outside 0 to `highest`.
void checkRange(std::optional<int> value, int lowest, int highest) {
  if (value && (*value < lowest || *value > highest)) raiseRunError(5);
}

}  // namespace

void startConsole() {
  ConsoleState& state = console();
  state.terminal = os().openTerminal();
  if (state.terminal) os().takeTerminalModes();
  // The terminal's cursor is not asked for: the answer would come through the input
  // queue, among the keys the user typed ahead. The print position starts at the top
  // left, where the first clearScreen puts it anyway.
  state.grid.takeOver(Position{1, 1});
  state.grid.setColors(7, 0, 0);
}

void setOutputRedirected(bool redirected) { console().redirected = redirected; }

bool outputRedirected() { return console().redirected; }

bool redirectedOutputLost() {
  ConsoleState& state = console();
  flushOutput(state);
  return state.outputLost;
}

void clearScreen() {
  ConsoleState& state = console();
  beginScreenOperation(state);
  state.grid.clear();
}

void setColors(std::optional<int> foreground, std::optional<int> background,
               std::optional<int> border) {
  if (!foreground && !background && !border) raiseRunError(5);
  checkRange(foreground, 0, 31);
  checkRange(background, 0, 15);
  checkRange(border, 0, 15);
  ConsoleState& state = console();
  beginScreenOperation(state);
  ScreenGrid& grid = state.grid;
  grid.setColors(foreground.value_or(grid.foreground()), background.value_or(grid.background()),
                 border.value_or(grid.border()));
}

void moveCursor(std::optional<int> row, std::optional<int> column) {
  checkRange(row, 1, ScreenGrid::rows);
  checkRange(column, 1, ScreenGrid::columns);
  ConsoleState& state = console();
  beginScreenOperation(state);
  const Position now = state.grid.printPosition();
  state.grid.moveTo(Position{row.value_or(now.row), column.value_or(now.column)});
}

void printLine(std::string_view text) {
  ConsoleState& state = console();
  if (state.redirected) {
    printRedirected(state, text);
    streamed(state);
    return;
  }
  beginScreenOperation(state);
  ScreenGrid& grid = state.grid;
  if (!state.echo) {
    for (int beeps = grid.printLine(text); beeps > 0; --beeps) os().beep();
  } else {
    // Each byte goes to the printer after it has acted on the screen.
    auto output = [&](char byte) {
      if (grid.output(static_cast<std::uint8_t>(byte))) os().beep();
      os().writePrinter(byte);
    };
    if (grid.lineEndComesFirst(text.size())) output('\r');
    for (char byte : text) output(byte);
    output('\r');
  }
  streamed(state);
}

std::int64_t pauseTicks(std::int32_t seconds) {
  if (seconds < 1 || seconds > 131'071) return 0;
  const std::int64_t n = seconds;
  return 18 * n + n / 5 + (n % 5 >= 3 ? 1 : 0);
}

void pauseSeconds(std::int32_t seconds) {
  ConsoleState& state = console();
  sync(state);
  platform::Os& system = os();
  const std::int64_t ticks = pauseTicks(seconds);
  Nanos deadline = std::numeric_limits<Nanos>::max();
  if (ticks > 0) deadline = timeOfTick(tickAt(system.monotonicNow()) + ticks);
  // Keys queued before the pause do not end it; only a byte that arrives during it.
  std::size_t baseline = system.queuedKeyBytes();
  for (;;) {
    // The break, halt and echo keys end the pause like any other key.
    if (system.requestPending()) return;
    const std::size_t queued = system.queuedKeyBytes();
    if (queued > baseline) return;
    baseline = std::min(baseline, queued);  // the queue may have been emptied meanwhile
    if (ticks > 0 && system.monotonicNow() >= deadline) return;
    system.waitForKeyOrDeadline(deadline);
  }
}

void releaseConsole() {
  ConsoleState& state = console();
  flushOutput(state);
  state.released = true;
  platform::FrameRequest request = frameRequest(state);
  request.resetAttributes = true;
  sendFrame(state, request);
  os().giveBackTerminalModes();
}

void teletypeOutput(std::string_view bytes) {
  ConsoleState& state = console();
  state.used = true;
  state.systemCursorValid = false;
  for (int beeps = state.grid.teletypeText(bytes); beeps > 0; --beeps) os().beep();
  // Another program's output is shown as it comes; it comes in few, large pieces.
  sendFrame(state, frameRequest(state));
}

void reclaimConsole() {
  ConsoleState& state = console();
  os().takeTerminalModes();
  state.released = false;
  state.systemCursorValid = false;
  if (state.grid.printPosition().row == ScreenGrid::rows) state.grid.newLine();
  // The other program may have written to the terminal itself, and typed keys were
  // echoed there: nothing it shows is known any more.
  state.view.forgetScreen();
  sendFrame(state, frameRequest(state));
}

void restoreConsole() {
  ConsoleState& state = console();
  flushOutput(state);
  state.restored = true;
  // The user's own stop key must not hold the bytes that give the terminal back.
  os().restartTerminalOutput();
  platform::FrameRequest request = frameRequest(state);
  request.resetAttributes = true;
  sendFrame(state, request);
  os().giveBackTerminalModes();
}

// The lowest row that holds anything but blanks in the colours at start, or the print
// position's row when text stands before it there; 0 when there is none.
int lastUsedRow(const ScreenGrid& grid) {
  const Position print = grid.printPosition();
  int last = print.column > 1 ? print.row : 0;
  for (int row = ScreenGrid::rows; row > last; --row) {
    for (int column = 1; column <= ScreenGrid::columns; ++column) {
      const Cell& cell = grid.cell(row, column);
      if ((cell.character != ' ' && cell.character != 0) || cell.attribute != 0x07) return row;
    }
  }
  return last;
}

void writeErrorBelowScreen(std::string_view text) {
  ConsoleState& state = console();
  platform::Os& system = os();
  const int last = state.used && state.terminal ? lastUsedRow(state.grid) : 0;
  if (last == 0 || !system.standardErrorIsConsole()) {
    system.writeStandardError(text);
    return;
  }
  // The cursor at the start of the last row used, in the terminal's own colours; the
  // line end before the text takes it to the row below (scrolling at the bottom).
  platform::FrameRequest request = frameRequest(state);
  request.cursor = platform::CursorRequest::shown;
  request.cursorAt = Position{last, 1};
  request.resetAttributes = true;
  sendFrame(state, request);
  std::string line = "\r\n";
  line += text;
  system.writeStandardError(line);
  state.view.forgetScreen();
}

void syncConsole() { sync(console()); }

void writeThroughSystem(std::string_view bytes, bool toStandardError) {
  ConsoleState& state = console();
  flushOutput(state);
  platform::Os& system = os();
  const bool reachesScreen = toStandardError ? system.standardErrorIsConsole() : !state.redirected;
  auto write = [&] {
    if (toStandardError) {
      system.writeStandardError(bytes);
    } else {
      system.writeStandardOutput(bytes);
    }
  };
  if (!state.used || !reachesScreen) {
    // Before the first screen operation the terminal's cursor stands where the shell
    // left it, and the text goes there, among cells the grid does not claim.
    sendFrame(state, frameRequest(state));
    write();
    return;
  }
  const Position start =
      state.systemCursorValid ? state.systemCursor : state.grid.printPosition();
  platform::FrameRequest request = frameRequest(state);
  request.readyForSystemText = true;
  request.textAt = start;
  request.textAttribute = state.grid.textAttribute();
  sendFrame(state, request);
  write();
  const SystemTextOutcome outcome = state.grid.systemText(bytes, start);
  const GridChanges changes = state.grid.takeChanges();
  if (state.terminal) state.view.adoptSystemText(state.grid, changes, outcome);
  state.systemCursor = outcome.terminalCursor;
  state.systemCursorValid = !outcome.lost;
}

void setPrinterEcho(bool on) { console().echo = on; }

bool printerEcho() { return console().echo; }

bool consoleUsed() { return console().used; }

const ScreenGrid& consoleGrid() { return console().grid; }

void resetConsoleForTesting() { console() = ConsoleState{}; }

}  // namespace vorak
