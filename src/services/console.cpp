// The text console: the screen grid and its view on the controlling terminal, the
// screen operations, and lending the screen to another program and giving it back. The
// console's output to a redirected standard output is in redirected_output.cpp, the
// timed pause in timed_pause.cpp; the three share console_state.h.
//
// The grid is the truth. The view brings the terminal in step with it at the sync
// points (syncConsole, a pause, lending the screen, text through the system, the end)
// and, while output streams, at most once per frame interval, so that the work never
// waits on the terminal line by line: printLine looks at the clock, and draws only
// when a frame interval has passed since the last frame. Without a terminal there are no
// frames (redirected_output.cpp).
//
// The view is drawn only where the terminal can be addressed, and only while the process
// is in the terminal's foreground process group. On a line slower than 38400 baud the
// frames are paced: no frame while the line still sends the last one, and each holds
// what the line sends in a third of a second, so that the break's text is never far
// behind.
#include "services/console.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/printer.h"
#include "platform/requests.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"
#include "platform/terminal_kind.h"
#include "screen/cp437.h"
#include "screen/terminal_view.h"
#include "services/console_state.h"
#include "services/run_error.h"

namespace vorak::services {
namespace {

using namespace detail;

// The frame that the console's state asks for: the cursor hidden from the first screen
// operation on, shown while another program has the screen and after the end.
screen::FrameRequest frameRequest(const ConsoleState& state) {
  screen::FrameRequest request;
  request.cursorAt = state.grid.printPosition();
  if (state.used) {
    request.cursor = state.released || state.restored ? screen::CursorRequest::shown
                                                      : screen::CursorRequest::hidden;
  }
  return request;
}

// The lowest row that holds anything but blanks in the colours at start, or the print
// position's row when text stands before it there; 0 when there is none.
int lastUsedRow(const screen::ScreenGrid& grid) {
  const screen::Position print = grid.printPosition();
  int last = print.column > 1 ? print.row : 0;
  for (int row = screen::ScreenGrid::rows; row > last; --row) {
    for (int column = 1; column <= screen::ScreenGrid::columns; ++column) {
      const screen::Cell& cell = grid.cell(row, column);
      if ((cell.character != ' ' && cell.character != 0) || cell.attribute != 0x07) return row;
    }
  }
  return last;
}

// Hands the platform the bytes a crash sends, where they change: the cursor on a line
// of its own below the rows the run used, as the other ends leave it.
void prepareEmergencyEnd(ConsoleState& state) {
  const int last = state.used && !state.released ? lastUsedRow(state.grid) : 0;
  const int shownRow = last > 0 ? state.view.terminalRowOf(last) : 0;
  if (shownRow == state.emergencyRow) return;
  state.emergencyRow = shownRow;
  platform::terminal().prepareEmergencyTerminalBytes(state.view.emergencyEnd(last));
}

// Whether the terminal may be drawn on now: the process is in its foreground process
// group. Back there after a time out of it, or continued after a stop, it takes its
// modes again (unless another program has the terminal) and forgets what the terminal
// showed.
bool followTerminal(ConsoleState& state) {
  const platform::TerminalEvents events = platform::terminal().takeTerminalEvents();
  if (!platform::terminal().terminalInForeground()) {
    state.outOfForeground = true;
    return false;
  }
  if (state.outOfForeground || events.continued) {
    state.outOfForeground = false;
    if (!state.released && !state.restored) platform::terminal().takeOverTerminalModes();
    state.view.forgetScreen();
  }
  return true;
}

// Takes the grid's changes and, with a terminal that is drawn on, sends the frame that
// shows them, or its first `budget` bytes or so.
void sendFrame(ConsoleState& state, const screen::FrameRequest& request,
               std::size_t budget = std::numeric_limits<std::size_t>::max()) {
  const screen::GridChanges changes = state.grid.takeChanges();
  if (!state.drawn || !followTerminal(state)) return;
  int rows = 0;
  int columns = 0;
  if (platform::terminal().terminalSize(rows, columns)) state.view.setTerminalSize(rows, columns);
  state.frame.clear();
  state.view.render(state.grid, changes, request, state.frame, budget);
  // A frame that could not all go out in time leaves the terminal showing something
  // nobody knows: the next frame draws everything again.
  if (!state.frame.empty() && !platform::terminal().writeTerminal(state.frame)) {
    state.view.forgetScreen();
  }
  state.nextFrameAt = platform::clock().monotonicNow() + frameInterval;
  prepareEmergencyEnd(state);
}

}  // namespace

namespace detail {

// A sync point: the redirected output written and the terminal brought in step.
void sync(ConsoleState& state) {
  flushOutput(state);
  sendFrame(state, frameRequest(state));
}

void waitUntilShown(ConsoleState& state) {
  if (!state.drawn) return;
  for (;;) {
    const Nanos shownAt = platform::terminal().terminalShownAt();
    if (platform::clock().monotonicNow() >= shownAt || platform::requests().requestPending()) {
      return;
    }
    platform::clock().waitForKeyOrDeadline(shownAt);
  }
}

void terminalTick(ConsoleState& state) {
  if (!state.drawn || state.released) return;
  // A frame with nothing to draw sends nothing; after a resize or a continue it draws
  // the screen again.
  sendFrame(state, frameRequest(state));
}

}  // namespace detail

namespace {

// With a terminal: a frame when the frame interval has passed and the line has sent
// the last one.
void frameIfDue(ConsoleState& state) {
  const Nanos now = platform::clock().monotonicNow();
  if (now < state.nextFrameAt) {
    if (state.pendingOutput.size() >= outputFlushSize) flushOutput(state);
    return;
  }
  if (state.drawn) {
    const Nanos shownAt = platform::terminal().terminalShownAt();
    if (now < shownAt) {
      state.nextFrameAt = shownAt;
      return;
    }
  }
  flushOutput(state);
  if (state.lineSpeed > 0) {
    // What the line sends in a third of a second, so that a frame never holds up much.
    sendFrame(state, frameRequest(state), std::max<std::size_t>(256, state.lineSpeed / 3));
  } else {
    sendFrame(state, frameRequest(state));
  }
}

// After output while it streams. Without a terminal there are no frames: only the
// redirected output, looked at once it has grown by a few KiB.
inline void streamed(ConsoleState& state) {
  if (state.terminal) {
    frameIfDue(state);
  } else if (!state.pendingOutput.empty() && state.pendingOutput.size() >= state.nextOutputLookAt) {
    lookAtOutput(state);
  }
}

// Sounds the beep: the bell, sent to the terminal (which drops it where there is none).
void beep() { platform::terminal().writeTerminal("\a"); }

// Notes that a screen operation runs.
void beginScreenOperation(ConsoleState& state) {
  state.used = true;
  state.systemCursorValid = false;
}

// Raises 5 when `value` is given and outside 0 to `highest`.
void checkRange(std::optional<int> value, int lowest, int highest) {
  if (value && (*value < lowest || *value > highest)) raiseRunError(5);
}

}  // namespace

// The controls of the terminal, with the glyphs of a locale whose codeset is not UTF-8:
// each made once, here, from the code page's glyph in that codeset or its stand-in.
text::TerminalControls controlsOfTerminal() {
  text::TerminalControls controls = platform::terminalKind().terminalControls();
  if (!platform::terminalKind().localeIsUtf8()) {
    controls.utf8 = false;
    std::string converted;
    for (int byte = 0; byte < 256; ++byte) {
      const auto character = static_cast<std::uint8_t>(byte);
      const bool found =
          platform::terminalKind().glyphInLocale(screen::cp437Glyph(character), converted);
      controls.glyphs[character] = screen::eightBitGlyph(character, found, converted);
    }
  }
  return controls;
}

void startConsole() {
  ConsoleState& state = console();
  state.terminal = platform::terminal().openTerminal();
  if (state.terminal) {
    text::TerminalControls controls = controlsOfTerminal();
    state.drawn = controls.addressable;
    state.lineSpeed = platform::terminal().terminalLineSpeed();
    state.view.setPacedLine(state.lineSpeed > 0);
    state.view.setControls(std::move(controls));
    platform::terminal().takeOverTerminalModes();
    platform::terminal().prepareEmergencyTerminalBytes(state.view.emergencyEnd(0));
  }
  // The terminal's cursor is not asked for: the answer would come through the input
  // queue, among the keys the user typed ahead. The print position starts at the top
  // left, where the first clearScreen puts it anyway.
  state.grid.takeOver(screen::Position{1, 1});
  state.grid.setColors(7, 0, 0);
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
  screen::ScreenGrid& grid = state.grid;
  grid.setColors(foreground.value_or(grid.foreground()), background.value_or(grid.background()),
                 border.value_or(grid.border()));
}

void moveCursor(std::optional<int> row, std::optional<int> column) {
  checkRange(row, 1, screen::ScreenGrid::rows);
  checkRange(column, 1, screen::ScreenGrid::columns);
  ConsoleState& state = console();
  beginScreenOperation(state);
  const screen::Position now = state.grid.printPosition();
  state.grid.moveTo(screen::Position{row.value_or(now.row), column.value_or(now.column)});
}

namespace {

// printLine on the screen: the grid, with the printer echo where it is on. Out of line, so
// that printLine on a redirected standard output needs no frame for it.
[[gnu::noinline]] void printOnScreen(ConsoleState& state, std::string_view text) {
  beginScreenOperation(state);
  screen::ScreenGrid& grid = state.grid;
  if (!state.echo) {
    for (int beeps = grid.printLine(text); beeps > 0; --beeps) beep();
  } else {
    // Each byte goes to the printer after it has acted on the screen.
    auto output = [&](char byte) {
      if (grid.output(static_cast<std::uint8_t>(byte))) beep();
      platform::printer().writePrinter(byte);
    };
    if (grid.lineEndComesFirst(text.size())) output('\r');
    for (char byte : text) output(byte);
    output('\r');
  }
  streamed(state);
}

}  // namespace

void printLine(std::string_view text) {
  ConsoleState& state = console();
  if (!state.redirected) return printOnScreen(state, text);
  if (state.plainTerminalText) {
    printPlain(state, text);
  } else {
    printRedirected(state, text);
  }
  streamed(state);
}

void releaseConsole() {
  ConsoleState& state = console();
  flushOutput(state);
  state.released = true;
  screen::FrameRequest request = frameRequest(state);
  request.resetAttributes = true;
  sendFrame(state, request);
  platform::terminal().giveBackTerminalModes();
}

void teletypeOutput(std::string_view bytes) {
  ConsoleState& state = console();
  state.used = true;
  state.systemCursorValid = false;
  for (int beeps = state.grid.teletypeText(bytes); beeps > 0; --beeps) beep();
  // Another program's output is shown as it comes; it comes in few, large pieces.
  sendFrame(state, frameRequest(state));
}

void reclaimConsole() {
  ConsoleState& state = console();
  platform::terminal().takeOverTerminalModes();
  state.released = false;
  state.systemCursorValid = false;
  if (state.grid.printPosition().row == screen::ScreenGrid::rows) state.grid.newLine();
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
  platform::terminal().restartTerminalOutput();
  screen::FrameRequest request = frameRequest(state);
  request.resetAttributes = true;
  sendFrame(state, request);
  platform::terminal().giveBackTerminalModes();
}

void writeErrorBelowScreen(std::string_view text) {
  ConsoleState& state = console();
  const int last = state.used && state.drawn ? lastUsedRow(state.grid) : 0;
  if (last == 0 || !platform::standardStreams().standardErrorIsConsole() ||
      !platform::terminal().terminalInForeground()) {
    platform::standardStreams().writeStandardError(text);
    return;
  }
  // The cursor at the start of the last row used, in the terminal's own colours; the
  // line end before the text takes it to the row below (scrolling at the bottom).
  screen::FrameRequest request = frameRequest(state);
  request.cursor = screen::CursorRequest::shown;
  request.cursorAt = screen::Position{last, 1};
  request.resetAttributes = true;
  sendFrame(state, request);
  std::string line = "\r\n";
  line += text;
  platform::standardStreams().writeStandardError(line);
  state.view.forgetScreen();
}

void syncConsole() { sync(console()); }

void dropQueuedScreenOutput() {
  ConsoleState& state = console();
  if (!state.drawn || !platform::terminal().dropQueuedTerminalOutput()) return;
  state.view.forgetScreen();
  state.nextTextFirst = true;
}

void writeThroughSystem(std::string_view bytes, bool toStandardError) {
  ConsoleState& state = console();
  flushOutput(state);
  const bool reachesScreen =
      toStandardError ? platform::standardStreams().standardErrorIsConsole() : !state.redirected;
  auto write = [&] {
    if (toStandardError) {
      platform::standardStreams().writeStandardError(bytes);
    } else {
      platform::standardStreams().writeStandardOutput(bytes);
    }
  };
  if (!state.used || !reachesScreen) {
    // Before the first screen operation the terminal's cursor stands where the shell
    // left it, and the text goes there, among cells the grid does not claim.
    sendFrame(state, frameRequest(state));
    write();
    return;
  }
  const screen::Position start =
      state.systemCursorValid ? state.systemCursor : state.grid.printPosition();
  screen::FrameRequest request = frameRequest(state);
  request.readyForSystemText = true;
  request.textAt = start;
  request.textAttribute = state.grid.textAttribute();
  request.drawCells = !state.nextTextFirst;
  state.nextTextFirst = false;
  sendFrame(state, request);
  write();
  const screen::SystemTextOutcome outcome = state.grid.systemText(bytes, start);
  const screen::GridChanges changes = state.grid.takeChanges();
  if (state.drawn) state.view.adoptSystemText(state.grid, changes, outcome);
  state.systemCursor = outcome.terminalCursor;
  state.systemCursorValid = !outcome.lost;
}

void setPrinterEcho(bool on) { console().echo = on; }

bool printerEcho() { return console().echo; }

bool consoleUsed() { return console().used; }

const screen::ScreenGrid& consoleGrid() { return console().grid; }

void resetConsoleForTesting() { console() = ConsoleState{}; }

}  // namespace vorak::services
