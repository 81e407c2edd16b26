// The screen grid: the character output rules, the line end, the viewport scroll and
// teletype output, all on cells in memory.
#include "screen/screen_grid.h"

#include <algorithm>

#include "text/control_scan.h"

namespace vorak::screen {
namespace {

// How character output treats each byte.
enum class ByteKind : std::uint8_t {
  printable,
  beep,
  tab,
  lineEnd,
  home,
  clear,
  right,
  left,
  up,
  down,
};

// The table of character output: every byte is printable except these ten.
constexpr std::array<ByteKind, 256> makeByteKinds() {
  std::array<ByteKind, 256> kinds{};
  kinds.fill(ByteKind::printable);
  kinds[0x07] = ByteKind::beep;
  kinds[0x09] = ByteKind::tab;
  kinds[0x0A] = ByteKind::lineEnd;
  kinds[0x0B] = ByteKind::home;
  kinds[0x0C] = ByteKind::clear;
  kinds[0x0D] = ByteKind::lineEnd;
  kinds[0x1C] = ByteKind::right;
  kinds[0x1D] = ByteKind::left;
  kinds[0x1E] = ByteKind::up;
  kinds[0x1F] = ByteKind::down;
  return kinds;
}

constexpr std::array<ByteKind, 256> byteKinds = makeByteKinds();

// A blank in `attribute`.
constexpr Cell blank(std::uint8_t attribute) { return Cell{' ', attribute}; }

}  // namespace

ScreenGrid::ScreenGrid() {
  for (Row& row : storage_) row.fill(blank(0x07));
}

// The scroll is only noted here, so taking over a screen changes no cell. A cursor at (25, 10)
// gives the print position (24, 10) with a scroll pending; places outside the screen are clamped
// to its edge.
void ScreenGrid::takeOver(Position cursor) {
  row_ = std::clamp(cursor.row, 1, rows);
  column_ = std::clamp(cursor.column, 1, columns);
  if (row_ == rows) {
    row_ = viewportRows;
    scrollPending_ = true;
  }
}

void ScreenGrid::settlePendingScroll() {
  scrollPending_ = false;
  scrollViewport(attribute_);
}

void ScreenGrid::clear() {
  settle();
  for (Row& row : storage_) row.fill(blank(attribute_));
  row_ = 1;
  column_ = 1;
  changes_.rows = allRows;
}

void ScreenGrid::setColors(int foreground, int background, int border) {
  // Settled before the colours change, so that a pending scroll blanks its row in the old
  // attribute.
  settle();
  foreground_ = foreground;
  background_ = background;
  border_ = border;
  // Foreground 14 on background 1 gives 0x1E; foreground 30 is 14 with the blink bit, so 0x9E.
  // Only the low three bits of the background fit: 9 is stored as 1.
  attribute_ = static_cast<std::uint8_t>((foreground & 15) | ((background & 7) << 4) |
                                         (foreground >= 16 ? 0x80 : 0));
}

void ScreenGrid::moveTo(Position position) {
  settle();
  row_ = position.row;
  column_ = position.column;
}

void ScreenGrid::scrollViewport(std::uint8_t fill) {
  // The storage of the old row 1 becomes row 24, which is why it must be blanked. With top_ going
  // from 0 to 1, row 24 is (1 + 23) % 24 = 0, the index row 1 had.
  top_ = (top_ + 1) % viewportRows;
  storage_[physicalRow(viewportRows)].fill(blank(fill));
  const std::uint32_t bottom = changes_.rows & rowBit(rows);
  // Marks move up with their rows: rows 1 and 5 marked before the scroll leave row 4 marked, plus
  // the new row 24. Row 25 does not move, so its bit is kept apart from the shift.
  changes_.rows = bottom | ((changes_.rows & viewportMask) >> 1) | rowBit(viewportRows);
  // After 24 scrolls every viewport row is marked as changed, so a higher count would add nothing.
  if (changes_.scrolled < rows) ++changes_.scrolled;
}

void ScreenGrid::scrollWholeScreen(std::uint8_t fill) {
  scrollViewport(fill);
  // Row 25 can be copied only after the viewport scroll has freed row 24, and physicalRow must see
  // the new top_.
  storage_[physicalRow(viewportRows)] = storage_[physicalRow(rows)];
  storage_[physicalRow(rows)].fill(blank(fill));
  changes_.rows |= rowBit(rows);
}

void ScreenGrid::newLine() {
  column_ = 1;
  // Row 25 is treated like row 24: the position returns to row 24, and row 25 keeps its cells.
  if (row_ >= viewportRows) {
    row_ = viewportRows;
    scrollViewport(attribute_);
  } else {
    ++row_;
  }
}

void ScreenGrid::putPrintable(std::uint8_t byte) {
  // The wrap waits for the next printable byte. A row filled to column 80 and then ended by a line
  // end therefore moves down once, not twice.
  if (column_ == pastEdge) newLine();
  rowCells(row_)[column_ - 1] = Cell{byte, attribute_};
  changes_.rows |= rowBit(row_);
  ++column_;
}

bool ScreenGrid::output(std::uint8_t byte) {
  settle();
  switch (byteKinds[byte]) {
    case ByteKind::printable:
      putPrintable(byte);
      break;
    case ByteKind::beep:
      return true;
    case ByteKind::tab:
      // A tab writes blanks over the cells up to the next stop: from column 1 it goes to 9, from
      // column 78 to 81, where the wrap is left pending.
      do putPrintable(' ');
      while ((column_ - 1) % 8 != 0);
      break;
    case ByteKind::lineEnd:
      newLine();
      break;
    case ByteKind::home:
      row_ = 1;
      column_ = 1;
      break;
    case ByteKind::clear:
      clear();
      break;
    case ByteKind::right:
      // From column 80 or 81 the move goes on to column 1 of the next row; on rows 24 and 25 it
      // does nothing there.
      if (column_ < columns) {
        ++column_;
      } else if (row_ <= viewportRows - 1) {
        ++row_;
        column_ = 1;
      }
      break;
    case ByteKind::left:
      if (column_ > 1) {
        // Column 81 steps back to 80, the cell just written.
        column_ = std::min(column_, pastEdge) - 1;
      } else if (row_ >= 2 && row_ <= viewportRows) {
        --row_;
        column_ = columns;
      }
      break;
    case ByteKind::up:
      if (row_ >= 2 && row_ <= viewportRows) --row_;
      break;
    case ByteKind::down:
      if (row_ <= viewportRows - 1) ++row_;
      break;
  }
  return false;
}

int ScreenGrid::outputText(std::string_view text) {
  settle();
  int beeps = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (byteKinds[bytes[i]] != ByteKind::printable) {
      // A byte that acts may move the position or clear the screen, so the column is looked at
      // afresh before the next run.
      if (output(bytes[i])) ++beeps;
      ++i;
      continue;
    }
    // A run of printable bytes goes into the row in one pass, up to its right edge. The
    // bytes that act are all control bytes, so the run ends at the first control byte
    // that is not shown as a glyph.
    if (column_ == pastEdge) newLine();
    // At least 1, because column 81 was wrapped above; at column 75 it is 6, for columns 75 to 80.
    const std::size_t room = static_cast<std::size_t>(pastEdge - column_);
    const char* const first = text.data() + i;
    const char* const limit = text.data() + std::min(size, i + room);
    // The first byte is already known to be printable, so each pass takes at least one byte and
    // the loop ends.
    const char* stop = first + 1;
    for (;;) {
      stop = text::firstControlByte(stop, limit);
      if (stop == limit || byteKinds[static_cast<std::uint8_t>(*stop)] != ByteKind::printable) {
        break;
      }
      ++stop;
    }
    const auto length = static_cast<std::size_t>(stop - first);
    Cell* const cells = rowCells(row_) + (column_ - 1);
    const std::uint8_t attribute = attribute_;
    for (std::size_t k = 0; k < length; ++k) cells[k] = Cell{bytes[i + k], attribute};
    changes_.rows |= rowBit(row_);
    column_ += static_cast<int>(length);
    i += length;
  }
  return beeps;
}

int ScreenGrid::printLine(std::string_view text) {
  settle();
  // The length counts bytes, control bytes included. At column 1 this never moves down, so a text
  // of over 80 characters starts there and wraps.
  if (lineEndComesFirst(text.size())) newLine();
  const int beeps = outputText(text);
  newLine();
  return beeps;
}

void ScreenGrid::teletypeLineFeed() {
  if (row_ < rows) {
    ++row_;
  } else {
    // The fill takes the attribute of the cell under the cursor, as the BIOS does.
    scrollWholeScreen(cell(rows, std::min(column_, columns)).attribute);
  }
}

void ScreenGrid::teletypePut(std::uint8_t byte) {
  if (column_ == pastEdge) {
    column_ = 1;
    teletypeLineFeed();
  }
  // Only the character changes: teletype output keeps the colours already in the cell, unlike
  // putPrintable.
  rowCells(row_)[column_ - 1].character = byte;
  changes_.rows |= rowBit(row_);
  ++column_;
}

bool ScreenGrid::teletype(std::uint8_t byte) {
  settle();
  switch (byte) {
    case 0x07:
      return true;
    case 0x08:
      // Moves back without erasing the cell.
      if (column_ > 1) column_ = std::min(column_, pastEdge) - 1;
      break;
    case 0x09:
      do teletypePut(' ');
      while ((column_ - 1) % 8 != 0);
      break;
    case 0x0A:
      // A lone line feed also returns to column 1, as a terminal does for programs
      // that end their lines with LF only.
      column_ = 1;
      teletypeLineFeed();
      break;
    case 0x0D:
      column_ = 1;
      break;
    default:
      teletypePut(byte);
      break;
  }
  return false;
}

int ScreenGrid::teletypeText(std::string_view bytes) {
  int beeps = 0;
  for (char byte : bytes) {
    if (teletype(static_cast<std::uint8_t>(byte))) ++beeps;
  }
  return beeps;
}

SystemTextOutcome ScreenGrid::systemText(std::string_view text, Position start) {
  SystemTextOutcome outcome;
  // The terminal's cursor is followed in locals because it may stay on row 25, where the print
  // position may not.
  int row = std::clamp(start.row, 1, rows);
  int column = std::clamp(start.column, 1, pastEdge);
  bool movedDown = false;
  // The terminal's line feed: down one row, or rows 1 to 25 up at the bottom.
  auto lineFeed = [&] {
    movedDown = true;
    if (row < rows) {
      ++row;
    } else {
      scrollWholeScreen(attribute_);
      // The marks move up with the rows, and the blank row 25 starts without one.
      outcome.approximateRows = (outcome.approximateRows >> 1) & ~rowBit(rows);
    }
  };
  for (char signedByte : text) {
    const auto byte = static_cast<std::uint8_t>(signedByte);
    if (byte == 0x1B) {
      // Nothing after the escape byte is followed; the cells and the cursor stay as they were when
      // it came.
      outcome.lost = true;
      break;
    }
    switch (byte) {
      case '\r':
        column = 1;
        continue;
      case '\n':
        column = 1;
        lineFeed();
        continue;
      case 0x08:
        if (column > 1) column = std::min(column, pastEdge) - 1;
        continue;
      case '\t':
        // Unlike the tabs above, this one writes no blanks and stops at column 80: from column 1
        // it goes to 9, from column 75 to 80.
        column = std::min(columns, (std::min(column, columns) - 1) / 8 * 8 + 9);
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) continue;  // the terminal ignores the other controls
    if (byte >= 0x80 && byte < 0xC0) {
      // A continuation byte of UTF-8 adds to the character before it.
      outcome.approximateRows |= rowBit(row);
      continue;
    }
    // Tested only after controls and continuation bytes are dealt with, so that a continuation
    // byte following a lead byte in column 80 marks that row and not the next.
    if (column == pastEdge) {
      column = 1;
      lineFeed();
    }
    // A UTF-8 lead byte takes one cell for the whole character: C3 A9 stores C3, advances one
    // column and marks the row as approximate.
    rowCells(row)[column - 1] = Cell{byte, attribute_};
    changes_.rows |= rowBit(row);
    if (byte >= 0x80) outcome.approximateRows |= rowBit(row);
    ++column;
  }
  outcome.terminalCursor = {row, column};
  // Text that never went down a row may leave the print position on row 25; after a line feed or a
  // wrap it is held to row 24, while terminalCursor keeps the true row.
  row_ = movedDown ? std::min(row, viewportRows) : row;
  column_ = column;
  return outcome;
}

GridChanges ScreenGrid::takeChanges() {
  GridChanges taken = changes_;
  changes_ = GridChanges{};
  return taken;
}

}  // namespace vorak::screen
