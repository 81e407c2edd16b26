// The 80 x 25 text screen as a plain model: cells, the print position, the colours and
// every rule that says which cells an operation changes. It does no I/O; the console
// hands what it reports (rows changed, lines scrolled, beeps) to the world outside.
//
// Rows 1 to 24 (the text viewport) are kept in a ring, so that a scroll moves an index
// and blanks one row instead of moving 1,920 cells. Row 25 lies outside the ring.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vorak::screen {

// One character cell of the screen.
struct Cell {
  std::uint8_t character = ' ';
  // Foreground colour in bits 0-3, background colour in bits 4-6, blink in bit 7.
  std::uint8_t attribute = 0x07;

  friend bool operator==(const Cell&, const Cell&) = default;
};

// A place on the screen, counted from 1 at the top left; column 81 is past the right
// edge (a character has just gone into column 80).
struct Position {
  int row = 1;
  int column = 1;

  friend bool operator==(const Position&, const Position&) = default;
};

// What the grid changed since its changes were last taken.
struct GridChanges {
  // Scrolls of the text viewport (rows 2-24 up by one row), counted up to 25.
  int scrolled = 0;
  // Bit r - 1 set: row r changed, stated in the rows as they stand after the scrolls.
  std::uint32_t rows = 0;
};

// What text written to the terminal through the system did there, as far as the grid
// can follow it.
struct SystemTextOutcome {
  // Where the text left the terminal's cursor (column 81: a wrap is pending).
  Position terminalCursor;
  // Bit r - 1 set: row r holds characters that the grid can only approximate (bytes of
  // a UTF-8 sequence), so the cells there do not show exactly what the terminal shows.
  std::uint32_t approximateRows = 0;
  // An escape sequence came: the terminal's cursor and cells may be anywhere.
  bool lost = false;
};

// The screen's cells and the console state that the character output rules act on.
class ScreenGrid {
 public:
  static constexpr int rows = 25;
  static constexpr int columns = 80;
  static constexpr int viewportRows = 24;
  static constexpr int pastEdge = columns + 1;
  static constexpr std::uint32_t viewportMask = (1u << viewportRows) - 1;
  static constexpr std::uint32_t allRows = (1u << rows) - 1;

  // Bit of row `row` in a row set.
  static constexpr std::uint32_t rowBit(int row) { return 1u << (row - 1); }

  // All cells blank in 0x07, the print position at (1, 1), colours 7 on 0, border 0.
  ScreenGrid();

  // The cell at (row, column); both must be on the screen.
  const Cell& cell(int row, int column) const { return rowCells(row)[column - 1]; }
  // The 80 cells of row `row` (1 to 25), left to right.
  const Cell* rowCells(int row) const { return storage_[physicalRow(row)].data(); }
  // The 80 cells of row `row`, for writing; what is written here is not recorded as a
  // change (tests set up screens with it).
  Cell* rowCells(int row) { return storage_[physicalRow(row)].data(); }

  // Where the next character goes.
  Position printPosition() const { return {row_, column_}; }
  // Attribute of every character written and of every cell a clear or scroll blanks.
  std::uint8_t textAttribute() const { return attribute_; }
  // The colour settings (foreground 0 to 31, background 0 to 15, border 0 to 15).
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  int border() const { return border_; }
  // Whether the start found the cursor on row 25, so the first operation scrolls first.
  bool scrollPending() const { return scrollPending_; }

  // Takes over a screen whose cursor stands at `cursor`: on row 25 the print position
  // moves to row 24 and the first operation begins by scrolling the viewport.
  void takeOver(Position cursor);

  // Fills all 25 rows with blanks in the text attribute; the print position is (1, 1).
  void clear();
  // Sets the colours (already checked: foreground 0-31, background and border 0-15)
  // and computes the text attribute; no cell changes.
  void setColors(int foreground, int background, int border);
  // Moves the print position (already checked: row 1-25, column 1-80).
  void moveTo(Position position);

  // Whether a text of `length` bytes does not fit in the rest of the row, so that
  // printLine does the line end first.
  bool lineEndComesFirst(std::size_t length) const {
    return column_ > 1 && length > static_cast<std::size_t>(pastEdge - column_);
  }
  // One byte of character output; true when it asks for the beep.
  bool output(std::uint8_t byte);
  // Every byte of `text` through character output; gives the number of beeps asked for.
  int outputText(std::string_view text);
  // printLine: the fit rule, the text, the line end; gives the number of beeps.
  int printLine(std::string_view text);
  // The line end: column 1 of the next row, scrolling the viewport on row 24 or 25.
  void newLine();

  // One byte of another program's output, as teletype output; true for the beep.
  bool teletype(std::uint8_t byte);
  // Every byte of `bytes` as teletype output; gives the number of beeps asked for.
  int teletypeText(std::string_view bytes);

  // Follows on the cells what `text`, written through the system with the terminal's
  // cursor at `start` and the terminal scrolling rows 1 to 25, did to the terminal.
  // The print position then follows the terminal's cursor, except that after a line
  // end it stays on row 24 at most.
  SystemTextOutcome systemText(std::string_view text, Position start);

  // What changed since the last call; the record starts empty again.
  GridChanges takeChanges();

 private:
  using Row = std::array<Cell, columns>;

  // Index in storage_ of row `row`: rows 1-24 rotate through 0-23, row 25 is 24.
  int physicalRow(int row) const {
    return row == rows ? viewportRows : (top_ + row - 1) % viewportRows;
  }
  // Runs the scroll that the start left pending.
  void settle() {
    if (scrollPending_) settlePendingScroll();
  }
  void settlePendingScroll();
  // Rows 2-24 up by one, the new row 24 blank in `fill`; row 25 stays.
  void scrollViewport(std::uint8_t fill);
  // Rows 2-25 up by one, the new row 25 blank in `fill` (teletype output at row 25).
  void scrollWholeScreen(std::uint8_t fill);
  // Writes a printable byte at the print position, with the wrap rule.
  void putPrintable(std::uint8_t byte);
  // Teletype: writes `byte` keeping the cell's attribute, wrapping at column 80.
  void teletypePut(std::uint8_t byte);
  // Teletype line feed: the next row, or the whole screen up one row on row 25.
  void teletypeLineFeed();

  std::array<Row, rows> storage_;
  int top_ = 0;  // storage index of row 1
  int row_ = 1;
  int column_ = 1;  // 1 to 81
  int foreground_ = 7;
  int background_ = 0;
  int border_ = 0;
  std::uint8_t attribute_ = 0x07;
  bool scrollPending_ = false;
  GridChanges changes_;
};

}  // namespace vorak::screen
