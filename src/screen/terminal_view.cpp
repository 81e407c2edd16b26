// The terminal view: shadow, differences, and the bytes of the terminal's controls.
//
// Where the terminal's entry does what ECMA-48 (and the VT100) define, the view writes
// those sequences in their short forms, several attributes in one SGR:
//   CSI r ; c H   cursor position        CSI t ; b r   scroll region (homes the cursor)
//   ESC D         index: down one row, scrolling at the bottom of the region
//   CSI ... m     attributes             and the entry's own strings to hide and show
//                                        the cursor and to clear
// Otherwise it writes the entry's strings as the platform worked them out at start-up.
#include "screen/terminal_view.h"

#include <algorithm>

#include "screen/cp437.h"

namespace vorak::screen {
namespace {

constexpr int rows = ScreenGrid::rows;
constexpr int columns = ScreenGrid::columns;
constexpr int viewportRows = ScreenGrid::viewportRows;

// The attribute state after SGR 0: the terminal's own colours.
constexpr int terminalDefault = 256;

// Gaps of at most this many cells between two cells to draw are bridged by sending the
// cells between again, which costs less than a cursor move.
constexpr int bridgeableGap = 4;

// What a cursor move costs, about: ESC [ row ; column H.
constexpr int cursorMoveBytes = 7;

// The bit set of rows first..last.
constexpr std::uint32_t rowRange(int first, int last) {
  return ((1u << last) - 1) & ~((1u << (first - 1)) - 1);
}

// Appends a small decimal number.
void appendNumber(std::string& out, int number) {
  if (number >= 100) out += static_cast<char>('0' + number / 100 % 10);
  if (number >= 10) out += static_cast<char>('0' + number / 10 % 10);
  out += static_cast<char>('0' + number % 10);
}

// The ANSI colour number of PC colour 0-7: blue and red change places.
constexpr int ansiColour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

// SGR parameter of a foreground colour 0-15 (the light ones as 90-97, never bold).
constexpr int foregroundParameter(int colour) {
  return colour < 8 ? 30 + ansiColour(colour) : 90 + ansiColour(colour - 8);
}

// SGR parameter of a background colour 0-7.
constexpr int backgroundParameter(int colour) { return 40 + ansiColour(colour); }

// Appends what puts the terminal's cursor at (row, column) of the terminal.
void appendCursorAddress(const text::TerminalControls& controls, int row, int column,
                         std::string& out) {
  if (controls.ecmaAddressing) {
    out += "\x1b[";
    if (row != 1 || column != 1) appendNumber(out, row);
    if (column != 1) {
      out += ';';
      appendNumber(out, column);
    }
    out += 'H';
    out += controls.cursorPadding;
    return;
  }
  const auto index = static_cast<std::size_t>((row - 1) * text::controlTableColumns + column - 1);
  if (index < controls.cursorTable.size()) out += controls.cursorTable[index];
}

}  // namespace

TerminalView::TerminalView() = default;

void TerminalView::setControls(text::TerminalControls controls) { controls_ = std::move(controls); }

void TerminalView::setTerminalSize(int rowCount, int columnCount) {
  if (rowCount == terminalRows_ && columnCount == terminalColumns_) return;
  const bool wasKnown = terminalRows_ > 0;
  terminalRows_ = rowCount;
  terminalColumns_ = columnCount;
  if (wasKnown) forgetScreen();
}

int TerminalView::visibleRows() const {
  return terminalRows_ > 0 ? std::min(rows, terminalRows_) : rows;
}

int TerminalView::visibleColumns() const {
  return terminalColumns_ > 0 ? std::min(columns, terminalColumns_) : columns;
}

int TerminalView::windowTopFor(Position print) const {
  // The top rows until the print position passes the terminal's last row, then the rows
  // that end at the print position's row.
  return std::max(0, print.row - visibleRows());
}

int TerminalView::terminalRowOf(int row) const {
  return std::clamp(row - windowTop_, 1, visibleRows());
}

bool TerminalView::shows(int row, int column, const Cell& cell) const {
  const int shown = row - windowTop_;
  if (shown < 1 || shown > rows) return false;
  const ShadowCell& shadow = shadow_[shown - 1][column - 1];
  return shadow.known && shadow.cell == cell;
}

void TerminalView::forgetScreen() {
  for (ShadowRow& row : shadow_)
    for (ShadowCell& cell : row) cell.known = false;
  revisit_ = ScreenGrid::allRows;
  cursorKnown_ = false;
  cursorVisibility_ = Visibility::unknown;
  attributes_ = -1;
  regionSet_ = true;  // whatever region the other program left is put back first
  clearPending_ = true;
}

void TerminalView::shiftRows(int first, int last, int count) {
  count = std::min(count, last - first + 1);
  for (int row = first; row <= last - count; ++row) shadow_[row - 1] = shadow_[row - 1 + count];
  for (int row = last - count + 1; row <= last; ++row)
    for (ShadowCell& cell : shadow_[row - 1]) cell.known = false;
  const std::uint32_t range = rowRange(first, last);
  revisit_ = (revisit_ & ~range) | (((revisit_ & range) >> count) & range);
}

int TerminalView::bytesToDraw(const ScreenGrid& grid, int row, int scrolled) const {
  const int shownColumns = visibleColumns();
  const int source = row + scrolled;
  if (source > viewportRows) return shownColumns + cursorMoveBytes;
  const Cell* cells = grid.rowCells(row);
  const ShadowRow& shadow = shadow_[source - 1];
  int bytes = 0;
  int sinceLast = bridgeableGap + 1;  // cells in step since the last cell to draw
  for (int column = 0; column < shownColumns; ++column) {
    if (shadow[column].known && shadow[column].cell == cells[column]) {
      ++sinceLast;
      continue;
    }
    // Each run of cells to draw starts with a cursor move, unless it is near the last.
    bytes += sinceLast > bridgeableGap ? cursorMoveBytes + 1 : sinceLast + 1;
    sinceLast = 0;
  }
  return bytes;
}

bool TerminalView::scrollIsCheaper(const ScreenGrid& grid, int scrolled) const {
  int withScroll = 0;
  int withoutScroll = 0;
  for (int row = 1; row <= viewportRows; ++row) {
    withScroll += bytesToDraw(grid, row, scrolled);
    withoutScroll += bytesToDraw(grid, row, 0);
  }
  // The scroll itself: two region settings, one cursor move and an index per row.
  const int scrollBytes = 16 + 2 * scrolled;
  return withScroll + scrollBytes < withoutScroll;
}

void TerminalView::moveCursor(int row, int column, std::string& out) {
  if (cursorKnown_ && cursorRow_ == row && cursorColumn_ == column) return;
  appendCursorAddress(controls_, row, column, out);
  cursorKnown_ = true;
  cursorRow_ = row;
  cursorColumn_ = column;
}

int TerminalView::shownAttribute(std::uint8_t attribute) const {
  if (controls_.colours >= 8) return attribute;
  // Without colours only the blink can show, and only where the entry has it.
  return controls_.blink.empty() ? 0 : (attribute & 0x80);
}

void TerminalView::setAttributes(std::uint8_t attribute, std::string& out) {
  const int shown = shownAttribute(attribute);
  if (attributes_ == shown) return;
  const int foreground = attribute & 15;
  const int background = (attribute >> 4) & 7;
  const bool blink = (attribute & 0x80) != 0;
  // Eight colours: the light foregrounds are the dark ones in bold.
  const bool eightColours = controls_.colours < 16;
  const bool bold = eightColours && foreground >= 8;
  if (!controls_.ecmaAttributes) {
    // Each change starts from the terminal's own attributes.
    out += controls_.resetAttributes;
    if (bold) out += controls_.bold;
    if (blink && shown != 0) out += controls_.blink;
    if (controls_.colours >= 8) {
      const int colour = eightColours || foreground < 8 ? ansiColour(foreground & 7)
                                                        : 8 + ansiColour(foreground - 8);
      out += controls_.foreground[static_cast<std::size_t>(colour)];
      out += controls_.background[static_cast<std::size_t>(ansiColour(background))];
    }
    attributes_ = shown;
    attributesChanged_ = true;
    return;
  }
  auto foregroundOf = [&](int colour) {
    return eightColours ? 30 + ansiColour(colour & 7) : foregroundParameter(colour);
  };
  out += "\x1b[";
  const bool known = attributes_ >= 0 && attributes_ < terminalDefault;
  const bool wasBlinking = known && (attributes_ & 0x80) != 0;
  const bool wasBold = known && eightColours && (attributes_ & 15) >= 8;
  if (!known || (wasBlinking && !blink) || (wasBold && !bold)) {
    // From an unknown state, or to end the blink or the bold, start from the terminal's
    // defaults.
    out += blink ? "0;5;" : "0;";
    if (bold) out += "1;";
    appendNumber(out, foregroundOf(foreground));
    out += ';';
    appendNumber(out, backgroundParameter(background));
  } else {
    bool first = true;
    auto parameter = [&](int value) {
      if (!first) out += ';';
      appendNumber(out, value);
      first = false;
    };
    if (blink && !wasBlinking) parameter(5);
    if (bold && !wasBold) parameter(1);
    if (foregroundOf(foreground) != foregroundOf(attributes_ & 15))
      parameter(foregroundOf(foreground));
    if (background != ((attributes_ >> 4) & 7)) parameter(backgroundParameter(background));
  }
  out += 'm';
  attributes_ = shown;
  attributesChanged_ = true;
}

void TerminalView::appendGlyph(std::uint8_t byte, std::string& out) const {
  if (controls_.utf8) {
    out += cp437Glyph(byte);
  } else {
    out += controls_.glyphs[byte];
  }
}

void TerminalView::drawCell(int row, int column, const Cell& cell, std::string& out) {
  moveCursor(row, column, out);
  setAttributes(cell.attribute, out);
  appendGlyph(cell.character, out);
  shadow_[row - 1][column - 1] = ShadowCell{cell, true};
  const int width = terminalColumns_ > 0 ? terminalColumns_ : columns;
  if (column < width) {
    cursorColumn_ = column + 1;
  } else {
    cursorKnown_ = false;  // the terminal waits to wrap; where it stands is its own affair
  }
}

void TerminalView::drawRows(const ScreenGrid& grid, std::uint32_t rowSet, std::string& out,
                            std::size_t budget) {
  const std::size_t start = out.size();
  const int shownRows = visibleRows();
  const int shownColumns = visibleColumns();
  for (int row = 1; row <= shownRows; ++row) {
    if ((rowSet & ScreenGrid::rowBit(row)) == 0) continue;
    if (out.size() - start >= budget) {
      // The rest waits for the next frame.
      revisit_ |= rowSet & ~((1u << (row - 1)) - 1) & ScreenGrid::allRows;
      return;
    }
    const Cell* cells = grid.rowCells(row + windowTop_);
    ShadowRow& shadow = shadow_[row - 1];
    for (int column = 1; column <= shownColumns; ++column) {
      const Cell& cell = cells[column - 1];
      if (shadow[column - 1].known && shadow[column - 1].cell == cell) continue;
      if (cursorKnown_ && cursorRow_ == row && cursorColumn_ < column &&
          column - cursorColumn_ <= bridgeableGap) {
        // The cells in between are in step; sending them again is cheaper than a move
        // when they need no change of attributes.
        bool sameAttributes = true;
        for (int between = cursorColumn_; between < column; ++between)
          sameAttributes =
              sameAttributes && shownAttribute(cells[between - 1].attribute) == attributes_;
        if (sameAttributes) {
          for (int between = cursorColumn_; between < column; ++between)
            appendGlyph(cells[between - 1].character, out);
          cursorColumn_ = column;
        }
      }
      drawCell(row, column, cell, out);
    }
    revisit_ &= ~ScreenGrid::rowBit(row);
  }
}

bool TerminalView::eraseInsteadOfBlanks(const ScreenGrid& grid, std::string& out) {
  const Cell blank{' ', grid.textAttribute()};
  int blanksToDraw = 0;
  int othersInStep = 0;
  const int shownRows = visibleRows();
  const int shownColumns = visibleColumns();
  for (int row = 1; row <= shownRows; ++row) {
    const Cell* cells = grid.rowCells(row + windowTop_);
    const ShadowRow& shadow = shadow_[row - 1];
    for (int column = 0; column < shownColumns; ++column) {
      const bool inStep = shadow[column].known && shadow[column].cell == cells[column];
      if (cells[column] == blank) {
        if (!inStep) ++blanksToDraw;
      } else if (inStep) {
        ++othersInStep;  // the erase would take it away, to be drawn again
      }
    }
  }
  // The erase costs a few bytes; each cell it takes away costs about two to draw again.
  if (blanksToDraw < 2 * othersInStep + 64) return false;
  setAttributes(blank.attribute, out);
  out += controls_.clearScreen;
  for (int row = 1; row <= shownRows; ++row)
    for (int column = 0; column < shownColumns; ++column) {
      shadow_[row - 1][column] = ShadowCell{blank, true};
    }
  cursorKnown_ = true;
  cursorRow_ = 1;
  cursorColumn_ = 1;
  return true;
}

void TerminalView::render(const ScreenGrid& grid, const GridChanges& changes,
                          const FrameRequest& request, std::string& out, std::size_t budget) {
  if (regionSet_) {
    if (controls_.scrollRegion) out += "\x1b[r";
    regionSet_ = false;
    cursorKnown_ = false;
  }
  const int top = windowTopFor(grid.printPosition());
  const bool windowMoved = top != windowTop_;
  windowTop_ = top;
  // The grid's rows as the terminal's: shifted by the rows above the window.
  std::uint32_t visit = ((changes.rows >> top) | revisit_) & ScreenGrid::allRows;
  if (windowMoved) visit = ScreenGrid::allRows;
  const int scrolled = std::min(changes.scrolled, rows);
  if (scrolled > 0) {
    const bool regionFits = (terminalRows_ == 0 || terminalRows_ >= viewportRows) && top == 0 &&
                            !windowMoved && controls_.scrollRegion;
    if (scrolled < viewportRows && regionFits && scrollIsCheaper(grid, scrolled)) {
      out += "\x1b[1;24r\x1b[24H";
      out += controls_.cursorPadding;
      for (int line = 0; line < scrolled; ++line) out += "\033D";
      out += "\x1b[r";
      cursorKnown_ = false;
      shiftRows(1, viewportRows, scrolled);
    } else {
      visit = ScreenGrid::allRows;  // everything moved; what differs is redrawn
    }
  }
  if (request.readyForSystemText) visit = ScreenGrid::allRows;
  if (!request.drawCells) {
    revisit_ |= visit;
    visit = 0;
  }
  if (visit != 0 && clearPending_) {
    clearPending_ = false;
    const bool larger = terminalRows_ > rows || terminalColumns_ > columns;
    if (larger && !controls_.clearScreen.empty()) {
      // A larger terminal: what stood outside the grid goes, in the terminal's colours.
      if (attributes_ != terminalDefault) {
        out += controls_.resetAttributes;
        attributes_ = terminalDefault;
      }
      out += controls_.clearScreen;
      cursorKnown_ = true;
      cursorRow_ = 1;
      cursorColumn_ = 1;
    }
  }
  if (visit != 0 && pacedLine_ && controls_.backColourErase && !controls_.clearScreen.empty() &&
      terminalRows_ <= rows && terminalColumns_ <= columns && eraseInsteadOfBlanks(grid, out)) {
    visit = ScreenGrid::allRows;
  }
  drawRows(grid, visit, out, budget);

  const bool wholeRows = terminalRows_ == 0 || terminalRows_ >= rows;
  if (request.readyForSystemText) {
    const Position at = request.textAt;
    const int row = terminalRowOf(at.row);
    if (wholeRows && controls_.scrollRegion) {
      out += "\x1b[1;25r";
      regionSet_ = true;
      cursorKnown_ = false;
    }
    if (at.column == ScreenGrid::pastEdge && visibleColumns() == columns) {
      // Writing column 80 again leaves the terminal waiting to wrap, as the grid is.
      drawCell(row, columns, grid.cell(at.row, columns), out);
      cursorKnown_ = false;
    } else {
      moveCursor(row, std::min(at.column, visibleColumns()), out);
    }
    setAttributes(request.textAttribute, out);
  }

  switch (request.cursor) {
    case CursorRequest::leaveAlone:
      break;
    case CursorRequest::hidden:
      if (controls_.hideCursor.empty()) break;  // the cursor stays where it cannot be hidden
      if (cursorVisibility_ != Visibility::hidden) out += controls_.hideCursor;
      cursorVisibility_ = Visibility::hidden;
      break;
    case CursorRequest::shown: {
      if (!request.readyForSystemText) {
        moveCursor(terminalRowOf(request.cursorAt.row),
                   std::clamp(request.cursorAt.column, 1, visibleColumns()), out);
      }
      if (cursorVisibility_ != Visibility::shown) out += controls_.showCursor;
      cursorVisibility_ = Visibility::shown;
      break;
    }
  }

  if (request.resetAttributes && attributesChanged_ && attributes_ != terminalDefault) {
    out += controls_.resetAttributes;
    attributes_ = terminalDefault;
  }
}

std::string TerminalView::emergencyEnd(int lastRow) const {
  if (!controls_.addressable) return {};
  std::string out = "\x18";  // CAN ends a sequence cut short
  if (lastRow <= 0) {
    // The cursor stays where it stands; the region goes with the cursor saved around it.
    if (controls_.scrollRegion) out += "\0337\033[r\0338";
    out += controls_.resetAttributes;
    out += controls_.showCursor;
    return out;
  }
  if (controls_.scrollRegion) out += "\x1b[r";
  out += controls_.resetAttributes;
  // The cursor at the start of the last row used, and a line end below it.
  appendCursorAddress(controls_, terminalRowOf(lastRow), 1, out);
  out += "\r\n";
  out += controls_.showCursor;
  return out;
}

void TerminalView::adoptSystemText(const ScreenGrid& grid, const GridChanges& changes,
                                   const SystemTextOutcome& outcome) {
  cursorKnown_ = false;
  if (outcome.lost) {
    // Whatever the sequence did stays on the terminal until the grid changes a cell.
    for (ShadowRow& row : shadow_)
      for (ShadowCell& cell : row) cell.known = false;
    revisit_ = 0;
    attributes_ = -1;
    cursorVisibility_ = Visibility::unknown;
    regionSet_ = true;
    return;
  }
  if ((terminalRows_ > 0 && terminalRows_ < rows) ||
      (terminalColumns_ > 0 && terminalColumns_ < columns) ||
      (terminalRows_ > rows && !controls_.scrollRegion)) {
    forgetScreen();  // the text wrapped and scrolled as the terminal does, not as the grid
    return;
  }
  const int scrolled = std::min(changes.scrolled, rows);
  if (scrolled > 0) {
    // The terminal scrolled rows 1 to 25 as the grid did; the rows that came in at the
    // bottom were blanked in colours of the terminal's choosing, so they are repainted.
    shiftRows(1, rows, scrolled);
    revisit_ |= rowRange(rows - scrolled + 1, rows);
  }
  for (int row = 1; row <= rows; ++row) {
    if ((changes.rows & ScreenGrid::rowBit(row)) == 0) continue;
    const Cell* cells = grid.rowCells(row);
    for (int column = 1; column <= columns; ++column) {
      ShadowCell& shadow = shadow_[row - 1][column - 1];
      if (shadow.known) shadow.cell = cells[column - 1];
    }
  }
  for (int row = 1; row <= rows; ++row) {
    if ((outcome.approximateRows & ScreenGrid::rowBit(row)) == 0) continue;
    for (ShadowCell& cell : shadow_[row - 1]) cell.known = false;
    revisit_ &= ~ScreenGrid::rowBit(row);
  }
}

}  // namespace vorak::screen
