// The text console: an 80 x 25 grid of cells (the model and the truth), shown on the
// controlling terminal, with the print position, the colours and the timed pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screen/screen_grid.h"

namespace vorak::services {

// Screen size that the program's layout relies on.
inline constexpr int screenRows = 25;
inline constexpr int screenColumns = 80;

// Takes over the screen at process start: nothing is cleared, the colours are 7 on 0.
void startConsole();

// Sets, once at start, whether text output goes to standard output instead of the grid
// (it does as well where the terminal cannot be addressed).
void setOutputRedirected(bool redirected);

// Whether text output goes to standard output (decided once at start).
bool outputRedirected();

// Whether text written to a redirected standard output was lost (what is waiting is
// written first). The run goes on regardless; only its end reports it.
bool redirectedOutputLost();

// The system's reason why redirected output was lost ("Broken pipe"), where it gave one.
std::string redirectedOutputLossReason();

// Fills all 25 rows with blanks in the text attribute; the print position is (1, 1).
void clearScreen();

// Sets the colours; a value given out of range raises 5 and changes nothing.
void setColors(std::optional<int> foreground, std::optional<int> background,
               std::optional<int> border = std::nullopt);

// Moves the print position; a value given out of range raises 5 and changes nothing.
void moveCursor(std::optional<int> row, std::optional<int> column);

// Writes `text` by the character output rules, then a line end.
void printLine(std::string_view text);

// Waits `seconds` (18 x n + q ticks) or until a key is pressed or a break is pending.
void pauseSeconds(std::int32_t seconds);

// Waits until a key byte beyond the first `queuedBefore` is queued, a request is noted or
// the terminal hangs up (the halt, the prompt); true when it was a byte.
bool waitForKeyPress(std::size_t queuedBefore);

// Lends the screen, keyboard and clock to another program (cursor shown).
void releaseConsole();

// Takes the screen back after another program; the print position is where its
// output left the cursor.
void reclaimConsole();

// Writes another program's output into the grid as teletype output from the print
// position (printable bytes with wrap, CR, LF, backspace, bell, TAB).
void teletypeOutput(std::string_view bytes);

// Gives the screen back at the end: cells stay, the cursor shows at the print position.
void restoreConsole();

// Writes `text` to standard error after the screen was given back: where it reaches the
// screen, on a row of its own below every row the run used, in the terminal's own
// colours, with the cursor below it.
void writeErrorBelowScreen(std::string_view text);

// Brings the terminal up to date with the grid (a sync point).
void syncConsole();

// Drops the screen's output that the line still holds, where it can (a serial line):
// the next text through the system then goes out first, after a CAN, and the screen is
// drawn again behind it. For the break, whose text must not wait behind old frames.
void dropQueuedScreenOutput();

// Writes `bytes` to standard output (or error) through the system, the view brought up
// to date first, and moves the print position as the text moves the cursor.
void writeThroughSystem(std::string_view bytes, bool toStandardError = false);

// Switches the printer echo: each byte of character output also goes to the printer.
void setPrinterEcho(bool on);
// Whether the printer echo is on.
bool printerEcho();

// Whether the screen has been used (a screen operation ran since start).
bool consoleUsed();

// Ticks of the pause for `seconds`: 18 x n + q, q = n / 5 plus 1 for a remainder of 3
// or 4; 0 (no limit) for n <= 0 or n >= 131,072.
std::int64_t pauseTicks(std::int32_t seconds);

// The screen grid as the console holds it (tests read it).
const screen::ScreenGrid& consoleGrid();

// Puts the console back as it is before startConsole, without touching the terminal
// (tests).
void resetConsoleForTesting();

}  // namespace vorak::services
