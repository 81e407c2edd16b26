// The screen grid's rules, cell by cell: clear, colours, character output and its
// control bytes, the fit rule, the line end and the scroll that never moves row 25,
// teletype output and text written through the system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_grid.h"

namespace vorak {
namespace {

// The characters of row `row`.
std::string rowText(const screen::ScreenGrid& grid, int row) {
  // cell() counts rows and columns from 1, while the pointer from rowCells() is indexed from 0.
  // Blanks at the end are kept, so the result has the full width of a row.
  std::string text;
  for (int column = 1; column <= screen::ScreenGrid::columns; ++column)
    text += static_cast<char>(grid.cell(row, column).character);
  return text;
}

// `text` padded with blanks to a full row.
std::string padded(const std::string& text) {
  // `text` must be no longer than a row: the subtraction is unsigned, and a longer text would ask
  // for an enormous string.
  return text + std::string(screen::ScreenGrid::columns - text.size(), ' ');
}

// The same row character for all 80 columns: 'a' for row 1 up to 'y' for row 25.
std::string patternRow(int row) { return std::string(80, static_cast<char>('a' + row - 1)); }

// A grid whose every row is full of its own letter, in attribute 0x07.
screen::ScreenGrid patternGrid() {
  // Since each row has its own letter, a row that moved, was lost or was overwritten can be told
  // from its text alone.
  screen::ScreenGrid grid;
  for (int row = 1; row <= screen::ScreenGrid::rows; ++row) {
    screen::Cell* cells = grid.rowCells(row);
    for (int column = 0; column < screen::ScreenGrid::columns; ++column)
      cells[column] = screen::Cell{static_cast<std::uint8_t>('a' + row - 1), 0x07};
  }
  // Taking the changes empties the record, so a test that asks for them later sees what it did
  // itself and not this setup.
  grid.takeChanges();
  return grid;
}

// Rows of a grid, for comparing whole screens.
std::vector<std::string> allRows(const screen::ScreenGrid& grid) {
  std::vector<std::string> rows;
  for (int row = 1; row <= screen::ScreenGrid::rows; ++row) rows.push_back(rowText(grid, row));
  return rows;
}

// The attribute holds the background in the high four bits and the foreground in the low four: 14
// on 1 is 0x1E. Row 25 is cleared with the rest, though a line end never scrolls it.
TEST(GridClear, BlanksAllRowsInTheTextAttributeAndHomesThePosition) {
  const struct {
    const char* name;
    bool setColours;
    std::uint8_t attribute;
  } cases[] = {
      {"before any setColors: light grey on black", false, 0x07},
      {"after setColors 14, 1: yellow on blue", true, 0x1E},
  };
  for (const auto& c : cases) {
    screen::ScreenGrid grid = patternGrid();
    // Away from the home position, so that (1, 1) at the end can only come from clear().
    grid.moveTo({12, 40});
    if (c.setColours) {
      grid.setColors(14, 1, 0);
      // New colours hold for what is written or cleared afterwards; cells already on the screen
      // keep theirs.
      EXPECT_EQ(rowText(grid, 12), patternRow(12)) << c.name << ": setColors changed a cell";
      EXPECT_EQ(grid.cell(12, 1).attribute, 0x07) << c.name;
    }
    grid.clear();
    for (int row = 1; row <= screen::ScreenGrid::rows; ++row) {
      for (int column = 1; column <= screen::ScreenGrid::columns; ++column) {
        ASSERT_EQ(grid.cell(row, column), (screen::Cell{' ', c.attribute}))
            << c.name << ": cell " << row << "," << column;
      }
    }
    EXPECT_EQ(grid.printPosition(), (screen::Position{1, 1})) << c.name;
  }
}

// The background loses its fourth bit, so 8 becomes 0 and 15 becomes 7. A foreground from 16 up
// sets the blink bit 0x80 and keeps its low four bits: 20 on 1 is 0x80 + 0x10 + 4 = 0x94.
TEST(GridColours, TextAttributeFromForegroundAndBackground) {
  const struct {
    int foreground, background;
    std::uint8_t attribute;
  } cases[] = {
      {7, 0, 0x07},   {14, 1, 0x1E}, {0, 0, 0x00},
      {15, 7, 0x7F},  {0, 8, 0x00},   // background 8-15 shows as 0-7
      {15, 9, 0x1F},  {20, 1, 0x94},  // 16-31: colours 0-15 blinking
      {31, 15, 0xFF},
  };
  for (const auto& c : cases) {
    screen::ScreenGrid grid;
    grid.setColors(c.foreground, c.background, 0);
    EXPECT_EQ(grid.textAttribute(), c.attribute) << c.foreground << " on " << c.background;
  }
}

// A text that does not fit in the rest of the row starts on the next row, unless it begins in
// column 1. From column 59 there is room for 80 - 58 = 22 bytes, so 23 move down whole. A full row
// leaves the position in column 81 without wrapping, so the line end after 80 or 160 bytes makes
// no blank row.
TEST(GridPrintLine, WrapFitRuleAndLineEnd) {
  const struct {
    const char* name;
    screen::Position start;
    std::string text;
    screen::Position after;
    std::vector<std::pair<int, std::string>> rows;  // rows that must read so afterwards
  } cases[] = {
      {"80 bytes from column 1 take one row",
       {3, 1},
       std::string(80, 'X'),
       {4, 1},
       {{3, std::string(80, 'X')}, {4, patternRow(4)}}},
      {"81 bytes go on in column 1 of the next row",
       {3, 1},
       std::string(81, 'X'),
       {5, 1},
       {{3, std::string(80, 'X')}, {4, "X" + patternRow(4).substr(1)}, {5, patternRow(5)}}},
      {"22 bytes fit at (4, 59)",
       {4, 59},
       std::string(22, 'X'),
       {5, 1},
       {{4, patternRow(4).substr(0, 58) + std::string(22, 'X')}, {5, patternRow(5)}}},
      {"23 bytes at (4, 59) start on the next row",
       {4, 59},
       std::string(23, 'X'),
       {6, 1},
       {{4, patternRow(4)}, {5, std::string(23, 'X') + patternRow(5).substr(23)}}},
      {"an empty text only moves to the next row",
       {7, 30},
       "",
       {8, 1},
       {{7, patternRow(7)}, {8, patternRow(8)}}},
      {"160 bytes take two rows and no blank row",
       {3, 1},
       std::string(160, 'X'),
       {5, 1},
       {{3, std::string(80, 'X')}, {4, std::string(80, 'X')}, {5, patternRow(5)}}},
      {"from past the edge the fit rule counts no room",
       {3, 81},
       "X",
       {5, 1},
       {{3, patternRow(3)}, {4, "X" + patternRow(4).substr(1)}}},
  };
  for (const auto& c : cases) {
    screen::ScreenGrid grid = patternGrid();
    grid.moveTo(c.start);
    grid.printLine(c.text);
    EXPECT_EQ(grid.printPosition(), c.after) << c.name;
    // Just the rows listed for a case are compared; the others are not looked at.
    for (const auto& [row, text] : c.rows) {
      EXPECT_EQ(rowText(grid, row), text) << c.name << ", row " << row;
    }
  }
}

// The line end on row 24 moves rows 2 to 24 up by one and blanks row 24. LAST was written over the
// first four letters of row 24 before that, so it ends on row 23 with the rest of the old row
// behind it.
TEST(GridScroll, LineEndOnRow24ScrollsTheViewportAndKeepsRow25) {
  screen::ScreenGrid grid = patternGrid();
  grid.setColors(14, 1, 0);
  grid.moveTo({24, 1});
  grid.printLine("LAST");
  for (int row = 1; row <= 22; ++row) EXPECT_EQ(rowText(grid, row), patternRow(row + 1)) << row;
  EXPECT_EQ(rowText(grid, 23), "LAST" + patternRow(24).substr(4));
  EXPECT_EQ(rowText(grid, 24), padded(""));
  EXPECT_EQ(grid.cell(24, 1).attribute, 0x1E) << "the new row is blank in the text attribute";
  EXPECT_EQ(rowText(grid, 25), patternRow(25));
  // Row 25 keeps its old attribute as well as its text, so the scroll did not repaint it.
  EXPECT_EQ(grid.cell(25, 1).attribute, 0x07);
  EXPECT_EQ(grid.printPosition(), (screen::Position{24, 1}));
}

// Filling row 25 leaves the position in column 81, and the wrap waits for the next byte. When C
// comes, the rows above scroll, C lands at the start of the new row 24, and row 25 keeps its 80
// letters.
TEST(GridScroll, TheBottomRowIsReachedOnlyByMoveCursorAndLeftByTheLineEnd) {
  screen::ScreenGrid grid = patternGrid();
  grid.moveTo({25, 1});
  grid.outputText(std::string(80, 'B'));
  EXPECT_EQ(grid.printPosition(), (screen::Position{25, 81}));
  EXPECT_EQ(rowText(grid, 24), patternRow(24)) << "no scroll before another byte comes";
  grid.outputText("C");  // the line end from row 25 goes to row 24 and scrolls
  EXPECT_EQ(rowText(grid, 25), std::string(80, 'B'));
  EXPECT_EQ(rowText(grid, 24), padded("C"));
  EXPECT_EQ(rowText(grid, 23), patternRow(24));
  EXPECT_EQ(grid.printPosition(), (screen::Position{24, 2}));
}

TEST(GridScroll, ManyScrollsKeepTheRowsInOrder) {
  // A ring of rows must give back the rows in the order they were written, wherever
  // its first row has come to stand.
  screen::ScreenGrid grid;
  // Written first, so that the text on row 25 has to survive the scrolls that follow.
  grid.moveTo({25, 1});
  grid.outputText("BOTTOM");
  grid.moveTo({1, 1});
  for (int line = 1; line <= 1000; ++line) grid.printLine("line " + std::to_string(line));
  for (int row = 1; row <= 23; ++row)
    EXPECT_EQ(rowText(grid, row), padded("line " + std::to_string(977 + row))) << row;
  EXPECT_EQ(rowText(grid, 24), padded(""));
  EXPECT_EQ(rowText(grid, 25), padded("BOTTOM"));
}

// 0Bh goes home, 1Ch right, 1Dh left, 1Eh up and 1Fh down; 07h moves nothing. Right and left go
// round to the neighbouring row, but nothing leaves rows 1 to 24 downwards, and on row 25 the four
// arrows stay within the row. From the pending column 81, right goes to the next row and left to
// column 80.
TEST(GridControlBytes, MoveThePositionAsTheTableSays) {
  const struct {
    std::uint8_t byte;
    screen::Position start;
    screen::Position after;
  } cases[] = {
      {0x0B, {10, 40}, {1, 1}},  {0x1C, {5, 40}, {5, 41}},   {0x1C, {5, 80}, {6, 1}},
      {0x1C, {23, 80}, {24, 1}}, {0x1C, {24, 80}, {24, 80}}, {0x1C, {25, 80}, {25, 80}},
      {0x1C, {5, 81}, {6, 1}},   {0x1C, {25, 10}, {25, 11}}, {0x1D, {5, 40}, {5, 39}},
      {0x1D, {5, 1}, {4, 80}},   {0x1D, {2, 1}, {1, 80}},    {0x1D, {1, 1}, {1, 1}},
      {0x1D, {24, 1}, {23, 80}}, {0x1D, {25, 1}, {25, 1}},   {0x1D, {5, 81}, {5, 80}},
      {0x1E, {5, 40}, {4, 40}},  {0x1E, {2, 3}, {1, 3}},     {0x1E, {1, 3}, {1, 3}},
      {0x1E, {24, 3}, {23, 3}},  {0x1E, {25, 3}, {25, 3}},   {0x1F, {5, 40}, {6, 40}},
      {0x1F, {23, 3}, {24, 3}},  {0x1F, {24, 3}, {24, 3}},   {0x1F, {25, 3}, {25, 3}},
      {0x07, {7, 7}, {7, 7}},
  };
  for (const auto& c : cases) {
    screen::ScreenGrid grid = patternGrid();
    grid.moveTo(c.start);
    grid.output(c.byte);
    EXPECT_EQ(grid.printPosition(), c.after)
        << "byte " << int(c.byte) << " from " << c.start.row << "," << c.start.column;
    // Compared with a fresh pattern grid, so a byte that wrote a blank or scrolled a row would be
    // caught. The byte is printed as an int because a uint8_t would come out as a character.
    EXPECT_EQ(allRows(grid), allRows(patternGrid())) << "byte " << int(c.byte) << " wrote a cell";
  }
}

// The stops are at columns 9, 17 and so on, and TAB overwrites the cells up to the next one. From
// column 75 the six blanks fill the row and leave the position at 81. From 81 the first blank
// wraps, so eight blanks stand on row 4 and the position is column 9.
TEST(GridControlBytes, TabWritesBlanksToTheNextStop) {
  const struct {
    screen::Position start;
    int blanks;  // written from the start column on (or from column 1 of the next row)
    screen::Position after;
  } cases[] = {
      {{3, 1}, 8, {3, 9}},   {{3, 8}, 1, {3, 9}},  {{3, 9}, 8, {3, 17}},
      {{3, 75}, 6, {3, 81}}, {{3, 81}, 8, {4, 9}},  // the first blank wraps
  };
  for (const auto& c : cases) {
    screen::ScreenGrid grid = patternGrid();
    grid.moveTo(c.start);
    grid.output(0x09);
    EXPECT_EQ(grid.printPosition(), c.after) << "from column " << c.start.column;
    const int row = c.start.column == 81 ? c.start.row + 1 : c.start.row;
    const int first = c.start.column == 81 ? 1 : c.start.column;
    std::string expected = patternRow(row);
    // The string is indexed from 0 and columns from 1, hence first - 1.
    expected.replace(first - 1, c.blanks, std::string(c.blanks, ' '));
    EXPECT_EQ(rowText(grid, row), expected) << "from column " << c.start.column;
  }
}

TEST(GridControlBytes, PrintableControlsShowAsGlyphs) {
  screen::ScreenGrid grid;
  // The list of characters keeps the NUL at the front; a string literal passed to this constructor
  // would end there.
  const std::string bytes{'\x00', '\x01', '\x06', '\x08', '\x0E', '\x1A', '\x1B', '\x7F', '\xFF'};
  grid.printLine(bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    EXPECT_EQ(grid.cell(1, int(i) + 1).character, static_cast<std::uint8_t>(bytes[i])) << i;
  EXPECT_EQ(grid.printPosition(), (screen::Position{2, 1}));
}

// The form feed inside a text clears the screen at once: AB, written at (10, 10), disappears, and
// CD goes to the start of row 1. The result 1 is the number of bells in the text.
TEST(GridControlBytes, FormFeedClearsAndBellOnlyBeeps) {
  screen::ScreenGrid grid = patternGrid();
  grid.setColors(14, 1, 0);
  grid.moveTo({10, 10});
  // The form feed is in octal because a hexadecimal escape would take the C and D after it as
  // further digits.
  EXPECT_EQ(grid.printLine("AB\014CD\a"), 1);
  EXPECT_EQ(rowText(grid, 1), padded("CD"));
  for (int row = 2; row <= screen::ScreenGrid::rows; ++row) {
    EXPECT_EQ(rowText(grid, row), padded("")) << row;
  }
  // The last cell of row 25 has the new colours, so the form feed clears that row too.
  EXPECT_EQ(grid.cell(25, 80).attribute, 0x1E);
  EXPECT_EQ(grid.printPosition(), (screen::Position{2, 1}));
}

// A cursor found on row 25 is taken as row 24 straight away, but the scroll that goes with it
// waits for the first operation. Even setColors, which writes no cell, counts as one; the moveTo
// after it must not scroll again.
TEST(GridStart, CursorOnRow25MovesToRow24AndTheFirstOperationScrolls) {
  screen::ScreenGrid grid = patternGrid();
  grid.takeOver({25, 7});
  EXPECT_EQ(grid.printPosition(), (screen::Position{24, 7}));
  EXPECT_EQ(rowText(grid, 1), patternRow(1)) << "nothing moves before the first operation";
  grid.setColors(7, 0, 0);
  EXPECT_EQ(rowText(grid, 1), patternRow(2));
  EXPECT_EQ(rowText(grid, 24), padded(""));
  EXPECT_EQ(rowText(grid, 25), patternRow(25));
  grid.moveTo({3, 3});
  EXPECT_EQ(rowText(grid, 1), patternRow(2)) << "only the first operation scrolls";
}

// Each take reports what was touched since the one before, with rows named by where they stand
// after the scroll. B was written on row 24, so its bit is that of row 23, and row 24 is reported
// because it is newly blank.
TEST(GridChanges, ReportRowsTouchedAndLinesScrolled) {
  screen::ScreenGrid grid = patternGrid();
  grid.moveTo({5, 1});
  grid.printLine("A");
  screen::GridChanges changes = grid.takeChanges();
  EXPECT_EQ(changes.scrolled, 0);
  EXPECT_EQ(changes.rows, screen::ScreenGrid::rowBit(5));

  grid.moveTo({24, 1});
  grid.printLine("B");  // written on row 24, which then scrolls to row 23
  changes = grid.takeChanges();
  EXPECT_EQ(changes.scrolled, 1);
  EXPECT_EQ(changes.rows, screen::ScreenGrid::rowBit(23) | screen::ScreenGrid::rowBit(24));

  for (int line = 0; line < 100; ++line) grid.printLine("C");
  changes = grid.takeChanges();
  // A hundred line ends on row 24 give a hundred scrolls, but the count is held at 25.
  EXPECT_EQ(changes.scrolled, 25) << "the count stops where every row is new";
  EXPECT_EQ(changes.rows & screen::ScreenGrid::viewportMask, screen::ScreenGrid::viewportMask);
  EXPECT_EQ(changes.rows & screen::ScreenGrid::rowBit(25), 0u);

  grid.clear();
  EXPECT_EQ(grid.takeChanges().rows, screen::ScreenGrid::allRows);
  // The take just before emptied the record, so nothing is left to report.
  EXPECT_EQ(grid.takeChanges().rows, 0u);
}

// Unlike printLine, this output may go down onto row 25, and a line feed there scrolls the whole
// screen, row 25 included. In the backspace case a and b stand in columns 5 and 6, the position
// goes back to 6, and c replaces b.
TEST(GridTeletype, AnotherProgramsOutputAsTheBiosWritesIt) {
  const struct {
    const char* name;
    screen::Position start;
    std::string bytes;
    screen::Position after;
    std::vector<std::pair<int, std::string>> rows;
  } cases[] = {
      {"CR LF goes to column 1 of the next row",
       {3, 5},
       "ab\r\ncd",
       {4, 3},
       {{3, patternRow(3).replace(4, 2, "ab")}, {4, "cd" + patternRow(4).substr(2)}}},
      {"a lone LF also returns to column 1",
       {3, 5},
       "ab\ncd",
       {4, 3},
       {{4, "cd" + patternRow(4).substr(2)}}},
      {"LF on row 24 goes on to row 25",
       {24, 1},
       "x\n",
       {25, 1},
       {{24, "x" + patternRow(24).substr(1)}, {25, patternRow(25)}}},
      {"LF on row 25 scrolls the whole screen",
       {25, 1},
       "x\n",
       {25, 1},
       {{1, patternRow(2)},
        {23, patternRow(24)},
        {24, "x" + patternRow(25).substr(1)},
        {25, padded("")}}},
      {"backspace moves back without erasing",
       {3, 5},
       "ab\bc",
       {3, 7},
       {{3, patternRow(3).replace(4, 2, "ac")}}},
      {"TAB to the next stop", {3, 5}, "\tz", {3, 10}, {{3, patternRow(3).replace(4, 5, "    z")}}},
      {"wrap at column 80",
       {3, 79},
       "abc",
       {4, 2},
       {{3, patternRow(3).substr(0, 78) + "ab"}, {4, "c" + patternRow(4).substr(1)}}},
  };
  for (const auto& c : cases) {
    screen::ScreenGrid grid = patternGrid();
    grid.setColors(14, 1, 0);
    grid.moveTo(c.start);
    // A bell is added to each text to check that it is counted; it does not move the position, so
    // the expected places still hold.
    EXPECT_EQ(grid.teletypeText(c.bytes + "\a"), 1) << c.name;
    EXPECT_EQ(grid.printPosition(), c.after) << c.name;
    for (const auto& [row, text] : c.rows) {
      EXPECT_EQ(rowText(grid, row), text) << c.name << ", row " << row;
    }
  }
}

// The cells were cleared in 14 on 1, and the colours were then changed to 4 on 0. The letter takes
// the 0x1E already in the cell and not 0x04, so clear() decides the colours of such output.
TEST(GridTeletype, KeepsTheAttributeOfTheCellsItWrites) {
  screen::ScreenGrid grid;
  grid.setColors(14, 1, 0);
  grid.clear();
  grid.setColors(4, 0, 0);
  grid.teletypeText("copied");
  EXPECT_EQ(grid.cell(1, 1), (screen::Cell{'c', 0x1E}));
}

// The terminal's cursor and the print position are followed apart. When a line end takes the
// terminal to row 25, or scrolls there, the print position keeps the column but stands on row 24.
// Text without a line end that was already on row 25 leaves both there.
TEST(GridSystemText, FollowsTheTerminalAndKeepsThePrintPositionOffRow25) {
  const struct {
    const char* name;
    screen::Position start;
    std::string text;
    screen::Position terminalCursor;
    screen::Position printPosition;
    std::vector<std::pair<int, std::string>> rows;
  } cases[] = {
      {"text without a line end",
       {5, 1},
       "*Break*",
       {5, 8},
       {5, 8},
       {{5, "*Break*" + patternRow(5).substr(7)}}},
      {"a line end moves to the next row",
       {5, 3},
       "\r\nDisk full",
       {6, 10},
       {6, 10},
       {{6, "Disk full" + patternRow(6).substr(9)}}},
      {"from row 24 the terminal goes to row 25; the print position stays",
       {24, 1},
       "\r\nDisk full",
       {25, 10},
       {24, 10},
       {{25, "Disk full" + patternRow(25).substr(9)}}},
      {"a line end on row 25 scrolls rows 1 to 25",
       {25, 1},
       "Disk full\r\n",
       {25, 1},
       {24, 1},
       {{1, patternRow(2)}, {24, "Disk full" + patternRow(25).substr(9)}, {25, padded("")}}},
      {"text on row 25 without a line end stays there",
       {25, 1},
       "ab",
       {25, 3},
       {25, 3},
       {{25, "ab" + patternRow(25).substr(2)}}},
      {"past the edge the next character wraps",
       {10, 81},
       "X",
       {11, 2},
       {11, 2},
       {{10, patternRow(10)}, {11, "X" + patternRow(11).substr(1)}}},
  };
  for (const auto& c : cases) {
    screen::ScreenGrid grid = patternGrid();
    // The start is handed over as the terminal's cursor; the grid's own print position is not set
    // beforehand and follows from the text.
    const screen::SystemTextOutcome outcome = grid.systemText(c.text, c.start);
    EXPECT_FALSE(outcome.lost) << c.name;
    EXPECT_EQ(outcome.terminalCursor, c.terminalCursor) << c.name;
    EXPECT_EQ(grid.printPosition(), c.printPosition) << c.name;
    for (const auto& [row, text] : c.rows) {
      EXPECT_EQ(rowText(grid, row), text) << c.name << ", row " << row;
    }
  }
}

// The two bytes C3h A9h are one character in UTF-8, so the text takes five cells, columns 1 to 5.
// The row is marked as approximate because the grid may not show that character as the terminal
// does.
TEST(GridSystemText, UnfollowableTextIsSaidSo) {
  screen::ScreenGrid grid = patternGrid();
  EXPECT_EQ(grid.systemText("caf\xC3\xA9!", {3, 1}).approximateRows, screen::ScreenGrid::rowBit(3));
  EXPECT_EQ(grid.printPosition(), (screen::Position{3, 6}))
      << "one cell for the two bytes of the e";
  // An escape sequence can move the cursor or clear the screen, so the text is reported as lost
  // instead of being followed.
  EXPECT_TRUE(grid.systemText("a\x1b[2Jb", {3, 1}).lost);
}

}  // namespace
}  // namespace vorak
