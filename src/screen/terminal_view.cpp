// The terminal view: shadow, differences and the escape sequences of an ANSI terminal.
//
// Sequences used (all VT100 or ECMA-48, understood by every terminal in use):
//   CSI r ; c H   cursor position        CSI t ; b r   scroll region (homes the cursor)
//   ESC D         index: down one row, scrolling at the bottom of the region
//   CSI ... m     attributes             CSI ? 25 l/h  cursor hidden/shown
#include "screen/terminal_view.h"

#include <algorithm>

#include "screen/cp437.h"

namespace vorak::platform {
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

}  // namespace

TerminalView::TerminalView() = default;

void TerminalView::setTerminalSize(int rowCount, int columnCount) {
  if (rowCount == terminalRows_ && columnCount == terminalColumns_) return;
  const bool wasKnown = terminalRows_ > 0;
  terminalRows_ = rowCount;
  terminalColumns_ = columnCount;
  if (wasKnown) forgetScreen();
}

bool TerminalView::shows(int row, int column, const Cell& cell) const {
  const ShadowCell& shadow = shadow_[row - 1][column - 1];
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
  const int visibleColumns = terminalColumns_ > 0 ? std::min(columns, terminalColumns_) : columns;
  const int source = row + scrolled;
  if (source > viewportRows) return visibleColumns + cursorMoveBytes;
  const Cell* cells = grid.rowCells(row);
  const ShadowRow& shadow = shadow_[source - 1];
  int bytes = 0;
  int sinceLast = bridgeableGap + 1;  // cells in step since the last cell to draw
  for (int column = 0; column < visibleColumns; ++column) {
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
  out += "\x1b[";
  if (row != 1 || column != 1) appendNumber(out, row);
  if (column != 1) {
    out += ';';
    appendNumber(out, column);
  }
  out += 'H';
  cursorKnown_ = true;
  cursorRow_ = row;
  cursorColumn_ = column;
}

void TerminalView::setAttributes(std::uint8_t attribute, std::string& out) {
  if (attributes_ == attribute) return;
  const int foreground = attribute & 15;
  const int background = (attribute >> 4) & 7;
  const bool blink = (attribute & 0x80) != 0;
  out += "\x1b[";
  const bool known = attributes_ >= 0 && attributes_ < terminalDefault;
  if (!known || ((attributes_ & 0x80) != 0 && !blink)) {
    // From an unknown state, or to end the blink, start from the terminal's defaults.
    out += blink ? "0;5;" : "0;";
    appendNumber(out, foregroundParameter(foreground));
    out += ';';
    appendNumber(out, backgroundParameter(background));
  } else {
    bool first = true;
    auto parameter = [&](int value) {
      if (!first) out += ';';
      appendNumber(out, value);
      first = false;
    };
    if (blink && (attributes_ & 0x80) == 0) parameter(5);
    if (foreground != (attributes_ & 15)) parameter(foregroundParameter(foreground));
    if (background != ((attributes_ >> 4) & 7)) parameter(backgroundParameter(background));
  }
  out += 'm';
  attributes_ = attribute;
  attributesChanged_ = true;
}

void TerminalView::drawCell(int row, int column, const Cell& cell, std::string& out) {
  moveCursor(row, column, out);
  setAttributes(cell.attribute, out);
  out += cp437Glyph(cell.character);
  shadow_[row - 1][column - 1] = ShadowCell{cell, true};
  const int width = terminalColumns_ > 0 ? terminalColumns_ : columns;
  if (column < width) {
    cursorColumn_ = column + 1;
  } else {
    cursorKnown_ = false;  // the terminal waits to wrap; where it stands is its own affair
  }
}

void TerminalView::drawRows(const ScreenGrid& grid, std::uint32_t rowSet, std::string& out) {
  const int visibleRows = terminalRows_ > 0 ? std::min(rows, terminalRows_) : rows;
  const int visibleColumns = terminalColumns_ > 0 ? std::min(columns, terminalColumns_) : columns;
  for (int row = 1; row <= visibleRows; ++row) {
    if ((rowSet & ScreenGrid::rowBit(row)) == 0) continue;
    const Cell* cells = grid.rowCells(row);
    ShadowRow& shadow = shadow_[row - 1];
    for (int column = 1; column <= visibleColumns; ++column) {
      const Cell& cell = cells[column - 1];
      if (shadow[column - 1].known && shadow[column - 1].cell == cell) continue;
      if (cursorKnown_ && cursorRow_ == row && cursorColumn_ < column &&
          column - cursorColumn_ <= bridgeableGap) {
        // The cells in between are in step; sending them again is cheaper than a move
        // when they need no change of attributes.
        bool sameAttributes = true;
        for (int between = cursorColumn_; between < column; ++between)
          sameAttributes = sameAttributes && cells[between - 1].attribute == attributes_;
        if (sameAttributes) {
          for (int between = cursorColumn_; between < column; ++between)
            out += cp437Glyph(cells[between - 1].character);
          cursorColumn_ = column;
        }
      }
      drawCell(row, column, cell, out);
    }
    revisit_ &= ~ScreenGrid::rowBit(row);
  }
}

void TerminalView::render(const ScreenGrid& grid, const GridChanges& changes,
                          const FrameRequest& request, std::string& out) {
  if (regionSet_) {
    out += "\x1b[r";
    regionSet_ = false;
    cursorKnown_ = false;
  }
  std::uint32_t visit = changes.rows | revisit_;
  const int scrolled = std::min(changes.scrolled, rows);
  if (scrolled > 0) {
    const bool regionFits = terminalRows_ == 0 || terminalRows_ >= viewportRows;
    if (scrolled < viewportRows && regionFits && scrollIsCheaper(grid, scrolled)) {
      out += "\x1b[1;24r\x1b[24H";
      for (int line = 0; line < scrolled; ++line) out += "\x1b" "D";
      out += "\x1b[r";
      cursorKnown_ = false;
      shiftRows(1, viewportRows, scrolled);
    } else {
      visit |= ScreenGrid::viewportMask;  // everything moved; what differs is redrawn
    }
  }
  if (request.readyForSystemText) visit = ScreenGrid::allRows;
  drawRows(grid, visit, out);

  if (request.readyForSystemText && (terminalRows_ == 0 || terminalRows_ >= rows)) {
    out += "\x1b[1;25r";
    regionSet_ = true;
    cursorKnown_ = false;
    const Position at = request.textAt;
    if (at.column == ScreenGrid::pastEdge) {
      // Writing column 80 again leaves the terminal waiting to wrap, as the grid is.
      drawCell(at.row, columns, grid.cell(at.row, columns), out);
      cursorKnown_ = false;
    } else {
      moveCursor(at.row, at.column, out);
    }
    setAttributes(request.textAttribute, out);
  }

  switch (request.cursor) {
    case CursorRequest::leaveAlone:
      break;
    case CursorRequest::hidden:
      if (cursorVisibility_ != Visibility::hidden) out += "\x1b[?25l";
      cursorVisibility_ = Visibility::hidden;
      break;
    case CursorRequest::shown: {
      if (!request.readyForSystemText) {
        const int visibleRows = terminalRows_ > 0 ? std::min(rows, terminalRows_) : rows;
        const int visibleColumns =
            terminalColumns_ > 0 ? std::min(columns, terminalColumns_) : columns;
        moveCursor(std::clamp(request.cursorAt.row, 1, visibleRows),
                   std::clamp(request.cursorAt.column, 1, visibleColumns), out);
      }
      if (cursorVisibility_ != Visibility::shown) out += "\x1b[?25h";
      cursorVisibility_ = Visibility::shown;
      break;
    }
  }

  if (request.resetAttributes && attributesChanged_ && attributes_ != terminalDefault) {
    out += "\x1b[0m";
    attributes_ = terminalDefault;
  }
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
      (terminalColumns_ > 0 && terminalColumns_ < columns)) {
    forgetScreen();  // the text wrapped and scrolled as a smaller terminal does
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

}  // namespace vorak::platform
