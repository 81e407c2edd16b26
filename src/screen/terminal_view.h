// The view of the screen grid on a terminal: turns what the grid changed into the
// escape sequences and UTF-8 glyphs that bring the terminal in step, and keeps a shadow
// of what the terminal shows so that it sends nothing that would change nothing.
//
// The view writes nothing itself; it appends a frame to a string that the caller sends
// in one write. What it appends comes from the terminal's controls (terminal_controls.h),
// which the platform read from the terminal's entry and the locale. It draws at the
// terminal's top left, rows 1 to 25 and columns 1 to 80, on the normal screen, and leaves
// every cell it has not drawn as the terminal had it. On a terminal of fewer rows it is a
// window on the grid that follows the print position; columns past the terminal's width
// are cut; a larger terminal is cleared before the first cell is drawn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "screen/screen_grid.h"
#include "text/terminal_controls.h"

namespace vorak::screen {

// What a frame does with the terminal's text cursor at its end.
enum class CursorRequest {
  leaveAlone,  // neither move it nor show or hide it
  hidden,      // hide it
  shown,       // show it at `FrameRequest::cursorAt`
};

// What a frame must leave behind besides the cells.
struct FrameRequest {
  CursorRequest cursor = CursorRequest::leaveAlone;
  // Where the cursor is shown (column 81 shows at column 80).
  Position cursorAt;
  // Whether the frame ends with the terminal's own attributes (SGR 0).
  bool resetAttributes = false;
  // Whether text written through the system follows the frame: then every cell is
  // brought in step, rows 1 to 25 become the scroll region (so the text scrolls the
  // screen as the PC's did, leaving the rest of a larger terminal alone), the cursor
  // stands at `textAt` and the attributes are `textAttribute`.
  bool readyForSystemText = false;
  Position textAt;
  std::uint8_t textAttribute = 0x07;
  // Whether the cells are brought in step; false leaves them all for the next frame
  // (text that must go out first).
  bool drawCells = true;
};

// The view: the shadow of the terminal and the rules that turn differences into bytes.
class TerminalView {
 public:
  // The shadow of a terminal nobody has drawn on: every cell foreign (left as it is
  // until the grid changes it), the cursor and the attributes unknown.
  TerminalView();

  // Takes the controls of the terminal the view draws on; the screen is forgotten.
  void setControls(text::TerminalControls controls);
  // The controls in use.
  const text::TerminalControls& controls() const { return controls_; }

  // Notes the terminal's size; a change from a known size forgets the screen.
  void setTerminalSize(int rows, int columns);

  // Notes whether the line is paced by its speed: a clear is then sent as the
  // terminal's own erase where that fills with the colour in force (bce).
  void setPacedLine(bool paced) { pacedLine_ = paced; }

  // Appends to `out` the bytes that bring the terminal in step with `grid`, given what
  // the grid changed since the last frame (taken from it by the caller). Once about
  // `budget` bytes are appended, the rows not yet drawn are left for the next frame.
  void render(const ScreenGrid& grid, const GridChanges& changes, const FrameRequest& request,
              std::string& out, std::size_t budget = std::numeric_limits<std::size_t>::max());

  // The terminal row that shows grid row `row` (the window's offset taken off), clamped
  // to the rows the terminal has.
  int terminalRowOf(int row) const;

  // The bytes that end the screen in a hurry, for a signal handler that cannot build
  // them: end any sequence cut short (CAN), drop the scroll region, reset the attributes,
  // the cursor on a line of its own below grid row `lastRow` (0: where it stands) and
  // shown. Empty for a terminal the view does not draw on.
  std::string emergencyEnd(int lastRow) const;

  // Takes into the shadow what text written through the system did to the terminal
  // after a frame made ready for it: `changes` and `outcome` are what the grid reported.
  void adoptSystemText(const ScreenGrid& grid, const GridChanges& changes,
                       const SystemTextOutcome& outcome);

  // Another program had the terminal: every cell, the cursor and the attributes are
  // unknown, and the next frame repaints the whole grid.
  void forgetScreen();

  // Whether the cell at (row, column) is known to show `cell` (tests).
  bool shows(int row, int column, const Cell& cell) const;
  // Whether the terminal's cursor is known to be hidden (tests).
  bool cursorHidden() const { return cursorVisibility_ == Visibility::hidden; }

 private:
  // What the shadow knows of one cell.
  struct ShadowCell {
    Cell cell;
    bool known = false;  // false: the terminal shows something else, or nobody knows what
  };
  using ShadowRow = std::array<ShadowCell, ScreenGrid::columns>;
  enum class Visibility { unknown, shown, hidden };

  // The rows and columns of the grid that the terminal shows.
  int visibleRows() const;
  int visibleColumns() const;
  // The grid row at the top of the window for the print position `print`.
  int windowTopFor(Position print) const;
  // About how many bytes drawing row `row` (1-24) would take if the terminal's rows
  // moved up by `scrolled` first.
  int bytesToDraw(const ScreenGrid& grid, int row, int scrolled) const;
  // On a paced line, clears the terminal with its own erase where that costs less than
  // drawing the blanks that the grid's clear left; true when it did.
  bool eraseInsteadOfBlanks(const ScreenGrid& grid, std::string& out);
  // Appends the glyph of character byte `byte` in the terminal's codeset.
  void appendGlyph(std::uint8_t byte, std::string& out) const;
  // What the terminal can show of `attribute`: the parts it has no control for left out.
  int shownAttribute(std::uint8_t attribute) const;
  // Whether scrolling the terminal's viewport by `scrolled` rows costs less than
  // repainting what moved.
  bool scrollIsCheaper(const ScreenGrid& grid, int scrolled) const;
  // Moves the shadow's rows first..last up by `count`; the rows that come in are unknown.
  void shiftRows(int first, int last, int count);
  // Draws every cell of the terminal's rows in `rowSet` that it does not show, until
  // about `budget` bytes are appended.
  void drawRows(const ScreenGrid& grid, std::uint32_t rowSet, std::string& out, std::size_t budget);
  // Draws one cell and notes it in the shadow.
  void drawCell(int row, int column, const Cell& cell, std::string& out);
  // Puts the terminal's cursor at (row, column), unless it is known to stand there.
  void moveCursor(int row, int column, std::string& out);
  // Sets the terminal's attributes to those of `attribute`, unless they are so.
  void setAttributes(std::uint8_t attribute, std::string& out);

  text::TerminalControls controls_;
  // Indexed by the terminal's rows: what terminal row r shows, grid row r + windowTop_.
  std::array<ShadowRow, ScreenGrid::rows> shadow_{};
  std::uint32_t revisit_ = 0;  // terminal rows with unknown cells that the next frame repaints
  int windowTop_ = 0;          // grid rows above the window (0 unless the terminal is smaller)
  bool clearPending_ = true;   // a larger terminal is cleared before the next cell is drawn
  bool pacedLine_ = false;
  int terminalRows_ = 0;  // 0: not known yet
  int terminalColumns_ = 0;
  bool cursorKnown_ = false;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  Visibility cursorVisibility_ = Visibility::unknown;
  int attributes_ = -1;             // shownAttribute of what the terminal draws in; -1 unknown
  bool attributesChanged_ = false;  // whether any frame set the attributes
  bool regionSet_ = false;          // a scroll region is left in force
};

}  // namespace vorak::screen
